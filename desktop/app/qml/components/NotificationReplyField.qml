import QtQuick
import app.vellumtide

// The inline reply field of a notification row: Return or the send button submits what was typed, Escape
// discards it.
Rectangle {
    id: field

    property string title: ""
    property string appName: ""
    property alias text: input.text

    signal submitted()
    signal discarded()

    function focusInput() { input.forceActiveFocus() }

    objectName: "replyField"
    height: 40
    radius: Theme.inkstone ? Theme.radiusSm : 20
    color: Theme.inkstone ? "transparent" : Theme.surfaceContainerHighest
    border.width: input.activeFocus ? 2 : 1
    border.color: input.activeFocus ? Theme.primary : Theme.outlineVariant

    TextInput {
        id: input
        objectName: "notificationReply"
        anchors.left: parent.left
        anchors.leftMargin: 16
        anchors.right: sendButton.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        font.family: Theme.fontUi
        font.pixelSize: 14
        color: Theme.surfaceContent
        selectionColor: Theme.primaryContainer
        selectedTextColor: Theme.primaryContainerContent
        clip: true
        selectByMouse: true
        Accessible.role: Accessible.EditableText
        Accessible.name: qsTranslate("NotificationItem", "Reply to %1").arg(field.title)
        Keys.onReturnPressed: field.submitted()
        Keys.onEnterPressed: field.submitted()
        Keys.onEscapePressed: {
            input.text = ""
            field.discarded()
        }
        Txt {
            visible: input.text === ""
            anchors.verticalCenter: parent.verticalCenter
            role: "body"
            muted: true
            text: qsTranslate("NotificationItem", "Reply to %1").arg(field.title !== "" ? field.title : field.appName)
        }
    }
    IconButton {
        id: sendButton
        objectName: "notificationSend"
        anchors.right: parent.right
        anchors.rightMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        iconPath: Icons.send
        label: qsTranslate("NotificationItem", "Send")
        enabled: input.text.trim() !== ""
        onClicked: field.submitted()
    }
}
