import QtQuick
import app.vellumtide

// The search field of the history sheets. The first Escape empties it and the sheet stays; with nothing typed
// Escape goes on to the sheet, which closes.
Rectangle {
    id: field

    property string placeholder
    property alias text: input.text
    // The sheet's name in the program's log, where tests follow it.
    property string logName
    // Set by the sheet: a search is typed and no row matches it.
    property bool nothingShown: false
    onNothingShownChanged: console.info(logName + ": nothing matches", nothingShown ? "shown" : "hidden")
    function noteSheet(open) { console.info(logName + " sheet", open ? "shown" : "closed") }
    // What is looked for: the text trimmed, in the locale's lower case.
    readonly property string query: input.text.trim().toLocaleLowerCase()

    // Whether the fields, joined by single spaces, hold the query; every row matches an empty one.
    function matches(fields) {
        if (query === "")
            return true
        return fields.map(f => String(f === undefined || f === null ? "" : f)).join(" ").toLocaleLowerCase().indexOf(query) >= 0
    }
    function clear() { input.text = "" }
    // Typing goes to the field as soon as its sheet opens.
    function focusInput() {
        if (visible)
            input.forceActiveFocus(Qt.OtherFocusReason)
    }

    width: parent ? parent.width : 0
    height: 40
    radius: Theme.inkstone ? Theme.radiusSm : height / 2
    color: Theme.inkstone ? "transparent" : Theme.surfaceContainerHighest
    border.width: input.activeFocus ? 2 : 1
    border.color: input.activeFocus ? Theme.primary : Theme.outlineVariant

    Icon {
        id: icon
        anchors.left: parent.left
        anchors.leftMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        width: 18
        height: 18
        path: Icons.search
        color: Theme.surfaceContentVariant
    }
    TextInput {
        id: input
        objectName: field.objectName + "Input"
        anchors.left: icon.right
        anchors.leftMargin: 10
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        font.family: Theme.fontUi
        font.pixelSize: 14
        color: Theme.surfaceContent
        selectionColor: Theme.primaryContainer
        selectedTextColor: Theme.primaryContainerContent
        clip: true
        selectByMouse: true
        Accessible.role: Accessible.EditableText
        Accessible.name: field.placeholder
        // Seen before the sheet's own Escape, so a first Escape only empties the field.
        Keys.onShortcutOverride: event => event.accepted = event.key === Qt.Key_Escape && input.text !== ""
        Keys.onEscapePressed: event => {
            if (input.text === "") {
                event.accepted = false
                return
            }
            input.text = ""
            event.accepted = true
            console.info("history search cleared")
        }
        Txt {
            visible: input.text === ""
            anchors.verticalCenter: parent.verticalCenter
            muted: true
            text: field.placeholder
        }
    }
}
