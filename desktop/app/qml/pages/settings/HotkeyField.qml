import QtQuick
import app.vellumtide

// A hotkey text box. A press with a modifier and a named key becomes the whole text and is stored at
// once; other presses edit the text as usual, and the edited text is stored when editing finishes.
Rectangle {
    id: field

    property Item page
    property string value
    property string accessibleName
    readonly property alias text: input.text
    signal committed(string text)

    function setText(t) {
        input.text = t
    }

    width: 124
    height: 32
    radius: Theme.radiusSm
    color: Theme.surfaceContainerHighest
    border.width: input.activeFocus ? 2 : 1
    border.color: input.activeFocus ? Theme.primary : Theme.outlineVariant

    onValueChanged: if (!input.activeFocus) input.text = value
    Component.onCompleted: input.text = value

    TextInput {
        id: input

        objectName: "hotkeyInput"
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        horizontalAlignment: TextInput.AlignHCenter
        verticalAlignment: TextInput.AlignVCenter
        font.family: Theme.fontUi
        font.pixelSize: 12
        color: Theme.surfaceContent
        selectionColor: Theme.primaryContainer
        selectedTextColor: Theme.primaryContainerContent
        selectByMouse: true
        clip: true
        activeFocusOnTab: true

        Accessible.role: Accessible.EditableText
        Accessible.name: field.accessibleName

        Keys.onPressed: event => {
            const combo = field.page.formatKeyCombo(event)
            if (combo === "")
                return
            event.accepted = true
            input.text = combo
            field.committed(combo)
        }
        onEditingFinished: field.committed(input.text.trim())
    }
}
