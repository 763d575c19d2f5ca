import QtQuick
import app.vellumtide

// The open conversation's header: its name (its numbers beneath when they differ, its app for a mirrored
// chat) and its call or remove button; while a new message is written, the "To" field in its place.
Item {
    id: header

    required property Item conversation
    property alias toText: toField.text

    function focusTo() { toField.forceActiveFocus() }

    objectName: "chatHeader"
    height: 64
    visible: conversation.showing

    readonly property var thread: conversation.host.openThread
    readonly property bool sideButton: callButton.visible || deleteButton.visible

    IconButton {
        id: backButton
        objectName: "backButton"
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        iconPath: Icons.back
        label: qsTr("Back to conversations (Esc)")
        onClicked: conversation.host.closeChat()
    }
    Column {
        anchors.left: backButton.right
        anchors.leftMargin: 8
        anchors.right: callButton.visible ? callButton.left : deleteButton.visible ? deleteButton.left : parent.right
        anchors.rightMargin: header.sideButton ? 8 : 24
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        visible: !conversation.host.composing

        Row {
            width: parent.width
            spacing: 8
            Txt {
                id: headerTitle
                objectName: "conversationTitle"
                width: Math.min(implicitWidth, parent.width - (appPill.visible ? appPill.width + 8 : 0))
                role: "title"
                elide: Text.ElideRight
                text: header.thread ? header.thread.title : ""
            }
            Rectangle {
                id: appPill
                objectName: "headerAppPill"
                anchors.verticalCenter: parent.verticalCenter
                visible: header.thread !== null && header.thread.isChat === true
                height: 20
                radius: 10
                width: pillLabel.implicitWidth + 14
                color: Theme.secondaryContainer
                Txt {
                    id: pillLabel
                    anchors.centerIn: parent
                    role: "label"
                    size: 11
                    color: Theme.secondaryContainerContent
                    text: header.thread && header.thread.appName ? header.thread.appName : Messages.currentAppName
                }
            }
        }
        Txt {
            objectName: "conversationAddresses"
            width: parent.width
            role: "bodySmall"
            muted: true
            elide: Text.ElideRight
            visible: header.thread !== null && !header.thread.isChat && header.thread.title !== header.thread.addresses
            text: header.thread ? header.thread.addresses : ""
        }
    }
    IconButton {
        id: callButton
        objectName: "callThreadButton"
        anchors.right: parent.right
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        visible: !conversation.host.composing && header.thread !== null && !header.thread.isChat && !header.thread.group
                 && header.thread.addresses !== "" && PhoneCall.canDial
        enabled: !PhoneCall.dialing
        iconPath: Icons.call
        label: header.thread ? qsTr("Call %1").arg(header.thread.title) : qsTr("Call")
        onClicked: if (header.thread) PhoneCall.dial(header.thread.addresses)
    }
    IconButton {
        id: deleteButton
        objectName: "deleteChatButton"
        anchors.right: parent.right
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        visible: !conversation.host.composing && header.thread !== null && header.thread.isChat === true
        iconPath: Icons.trash
        label: qsTr("Remove conversation from PC")
        onClicked: if (header.thread) Messages.deleteChatThread(header.thread.id)
    }
    Row {
        id: toRow
        anchors.left: backButton.right
        anchors.leftMargin: 8
        anchors.right: parent.right
        anchors.rightMargin: 24
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12
        visible: conversation.host.composing

        Txt {
            id: toLabel
            anchors.verticalCenter: parent.verticalCenter
            role: "title"
            text: qsTr("To")
        }
        TextInput {
            id: toField
            objectName: "toField"
            // In the Tab chain, so Tab moves on from here to the suggestions rather than from the window's start.
            activeFocusOnTab: true
            width: toRow.width - 40
            anchors.verticalCenter: parent.verticalCenter
            font.family: Theme.fontUi
            font.pixelSize: 15
            color: Theme.surfaceContent
            selectionColor: Theme.primaryContainer
            selectedTextColor: Theme.primaryContainerContent
            clip: true
            Accessible.name: qsTr("Name or phone number")
            Keys.onReturnPressed: {
                toField.text = conversation.host.resolvedRecipient(toField.text)
                conversation.focusText()
            }
            Txt {
                anchors.verticalCenter: parent.verticalCenter
                muted: true
                text: qsTr("Name or phone number")
                visible: toField.text === ""
            }
        }
    }
    Divider { anchors.left: parent.left; anchors.right: parent.right; anchors.bottom: parent.bottom }
}
