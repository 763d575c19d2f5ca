import QtQuick
import app.vellumtide

// The search box of a phone's app list: typing filters at once, Return or Enter asks for the first match
// (`accepted`), and Escape clears the text when `clearOnEscape` (the sheet leaves Escape to close itself).
Rectangle {
    id: box

    property alias text: input.text
    property string placeholder: qsTr("Search apps")
    property bool clearOnEscape: false
    readonly property alias inputFocus: input.activeFocus

    signal accepted()

    function focusInput() {
        input.forceActiveFocus(Qt.OtherFocusReason)
    }

    height: 40
    radius: Theme.inkstone ? Theme.radiusSm : height / 2
    color: Theme.inkstone ? "transparent" : Theme.surfaceContainerHighest
    border.width: input.activeFocus ? 2 : (Theme.inkstone ? 1 : 0)
    border.color: input.activeFocus ? Theme.primary : Theme.outlineVariant

    Icon {
        id: icon
        x: 14
        anchors.verticalCenter: parent.verticalCenter
        width: 18
        height: 18
        path: Icons.search
        color: Theme.surfaceContentVariant
    }
    TextInput {
        id: input
        objectName: "appsSearchInput"
        anchors.left: icon.right
        anchors.leftMargin: 10
        anchors.right: parent.right
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        font.family: Theme.fontUi
        font.pixelSize: 14
        color: Theme.surfaceContent
        selectionColor: Theme.primaryContainer
        selectedTextColor: Theme.primaryContainerContent
        selectByMouse: true
        clip: true
        activeFocusOnTab: true
        Accessible.role: Accessible.EditableText
        Accessible.name: qsTr("Search apps")
        Keys.onReturnPressed: box.accepted()
        Keys.onEnterPressed: box.accepted()
        Keys.onEscapePressed: event => {
            event.accepted = box.clearOnEscape && text !== ""
            if (box.clearOnEscape)
                text = ""
        }

        Txt {
            anchors.verticalCenter: parent.verticalCenter
            role: "body"
            muted: true
            visible: input.text === ""
            text: box.placeholder
        }
    }
}
