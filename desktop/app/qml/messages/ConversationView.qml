import QtQuick
import QtQuick.Dialogs
import app.vellumtide

// The open conversation, or a new message: its header, the "To" field while composing, the messages oldest
// at the top (older pages come in as the view reaches the top) and the composer at the bottom.
Item {
    id: pane

    required property Item host
    property alias toText: toField.text
    property alias draftText: input.text

    readonly property bool isChat: Messages.currentIsChat
    readonly property bool groupSms: !isChat && Messages.currentIsGroup
    readonly property bool chatReplyDisabled: isChat && !Messages.currentCanReply
    readonly property bool inputDisabled: groupSms || chatReplyDisabled
    readonly property bool hasAttachmentError: Messages.hasAttachment && Messages.attachmentError !== ""
    readonly property bool validAttachment: Messages.hasAttachment && Messages.attachmentError === ""
    readonly property bool showing: host.openThread !== null || host.composing
    readonly property bool canSend: !Messages.sending && !inputDisabled && !hasAttachmentError
                                    && (isChat ? Messages.currentCanReply : host.ready)
                                    && (input.text.trim() !== "" || validAttachment)
                                    && (!host.composing || toField.text.trim() !== "")

    function focusText() { input.forceActiveFocus() }
    function focusTo() { toField.forceActiveFocus() }
    function send() {
        if (!canSend)
            return
        // Whatever was being read, the message just sent is what the user wants to see.
        list.followEnd = true
        if (host.composing)
            Messages.sendTo(toField.text.trim(), input.text)
        else
            Messages.send(input.text)
        input.text = ""
        host.forgetDraft()
    }

    Txt {
        anchors.centerIn: parent
        muted: true
        visible: !pane.showing
        text: qsTr("Pick a conversation, or start a new one")
    }

    Rectangle {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 56
        color: "transparent"
        visible: pane.showing

        Txt {
            id: headerTitle
            objectName: "conversationTitle"
            anchors.left: parent.left
            anchors.leftMargin: 20
            anchors.right: closeButton.left
            anchors.verticalCenter: parent.verticalCenter
            role: "title"
            text: pane.host.composing ? qsTr("New message")
                  : (pane.host.openThread ? pane.host.openThread.title : "")
        }
        IconButton {
            id: closeButton
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            iconPath: Icons.close
            label: qsTr("Close")
            onClicked: pane.host.closeChat()
        }
        Divider { anchors.left: parent.left; anchors.right: parent.right; anchors.bottom: parent.bottom }
    }

    Rectangle {
        id: toRow
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: header.bottom
        height: visible ? 48 : 0
        visible: pane.host.composing
        color: "transparent"

        Txt {
            id: toLabel
            anchors.left: parent.left
            anchors.leftMargin: 20
            anchors.verticalCenter: parent.verticalCenter
            muted: true
            text: qsTr("To")
        }
        TextInput {
            id: toField
            objectName: "toField"
            anchors.left: toLabel.right
            anchors.leftMargin: 12
            anchors.right: parent.right
            anchors.rightMargin: 20
            anchors.verticalCenter: parent.verticalCenter
            font.family: Theme.fontUi
            font.pixelSize: 15
            color: Theme.surfaceContent
            clip: true
            Accessible.name: qsTr("Name or phone number")
            Keys.onReturnPressed: pane.focusText()
            Txt {
                anchors.fill: parent
                muted: true
                text: qsTr("Name or phone number")
                visible: toField.text === ""
            }
        }
    }

    ListView {
        id: list
        objectName: "messageList"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: toRow.bottom
        anchors.bottom: composer.top
        visible: pane.showing && !pane.host.composing
        clip: true
        model: pane.host.messages
        // The newest message sits at the bottom and the view follows it, unless the user scrolled up: then a
        // new list keeps the message at the top in place, and reaching the top asks for the older page.
        boundsBehavior: Flickable.StopAtBounds
        property bool followEnd: true
        property bool placed: false
        property string topId
        property string anchorId
        function indexOf(id) {
            const rows = pane.host.messages
            for (let i = 0; i < rows.length; ++i) {
                if (rows[i].id === id)
                    return i
            }
            return -1
        }
        function place() {
            const target = anchorId !== "" ? anchorId : (followEnd ? "" : topId)
            const at = target !== "" ? indexOf(target) : -1
            if (at >= 0)
                positionViewAtIndex(at, ListView.Beginning)
            else
                positionViewAtEnd()
            anchorId = ""
            placed = true
        }
        onModelChanged: {
            placed = false
            Qt.callLater(place)
        }
        onContentYChanged: {
            if (!placed || count === 0)
                return
            followEnd = atYEnd
            const top = itemAt(0, contentY + 1)
            if (top)
                topId = top.message.id
            if (atYBeginning && Messages.more && !Messages.loadingOlder) {
                anchorId = pane.host.messages[0].id
                Messages.loadOlder()
            }
        }
        header: Item {
            width: list.width
            height: Messages.loadingOlder ? 40 : 8
            Spinner { anchors.centerIn: parent; visible: Messages.loadingOlder; width: 20; height: 20 }
        }
        delegate: Bubble {
            required property var modelData
            required property int index
            width: ListView.view.width
            height: implicitHeight
            host: pane.host
            message: modelData
            previous: index > 0 ? pane.host.messages[index - 1] : null
        }
    }

    Rectangle {
        id: composer
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 12
        visible: pane.showing
        height: visible ? Math.min(200, column.implicitHeight + 12) : 0
        radius: Theme.radiusLg
        color: Theme.surfaceContainerHigh

        Column {
            id: column
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 6

            Row {
                objectName: "attachmentRow"
                visible: Messages.hasAttachment
                spacing: 8
                height: visible ? 56 : 0
                Image {
                    width: 48
                    height: 48
                    source: Messages.attachmentPreview
                    fillMode: Image.PreserveAspectCrop
                    sourceSize.width: 96
                }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    Txt { text: Messages.attachmentName; role: "bodySmall" }
                    Txt {
                        objectName: "attachmentInfo"
                        role: "caption"
                        color: pane.hasAttachmentError ? Theme.error : Theme.surfaceContentVariant
                        text: pane.hasAttachmentError ? Messages.attachmentError : Messages.attachmentSize
                    }
                }
                IconButton {
                    objectName: "removeAttBtn"
                    iconPath: Icons.close
                    label: qsTr("Remove attachment")
                    onClicked: Messages.clearAttachment()
                }
            }
            Item {
                width: parent.width
                height: Math.max(44, input.implicitHeight + 20)

                IconButton {
                    id: attachButton
                    objectName: "attachButton"
                    anchors.left: parent.left
                    anchors.bottom: parent.bottom
                    visible: !pane.isChat && !pane.groupSms
                    enabled: pane.host.ready && !Messages.sending
                    iconPath: Icons.photo
                    label: qsTr("Attach image (MMS)")
                    onClicked: fileDialog.open()
                }
                TextEdit {
                    id: input
                    objectName: "composerInput"
                    anchors.left: attachButton.visible ? attachButton.right : parent.left
                    anchors.leftMargin: 8
                    anchors.right: sendButton.left
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    readOnly: pane.inputDisabled
                    font.family: Theme.fontUi
                    font.pixelSize: 14
                    color: Theme.surfaceContent
                    Accessible.name: pane.isChat ? qsTr("Reply in %1").arg(Messages.currentAppName) : qsTr("Text message")
                    Keys.onPressed: event => {
                        if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
                                && !(event.modifiers & Qt.ShiftModifier)) {
                            pane.send()
                            event.accepted = true
                        } else if (event.matches(StandardKey.Paste) && !pane.isChat && !pane.groupSms
                                   && Messages.pasteClipboardImage()) {
                            event.accepted = true
                        }
                    }
                    Txt {
                        anchors.fill: parent
                        muted: true
                        visible: input.text === ""
                        text: pane.chatReplyDisabled ? qsTr("Replies are available while the notification is active on your phone")
                              : pane.isChat ? qsTr("Reply in %1…").arg(Messages.currentAppName)
                              : pane.groupSms ? qsTr("Group texts can't be sent from the PC yet")
                              : pane.validAttachment ? qsTr("Add a caption (optional)…")
                              : qsTr("Text message")
                    }
                }
                IconButton {
                    id: sendButton
                    objectName: "sendButton"
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    iconPath: Icons.send
                    label: qsTr("Send")
                    tonal: pane.canSend
                    enabled: pane.canSend
                    onClicked: pane.send()
                    Spinner { anchors.centerIn: parent; visible: Messages.sending; width: 20; height: 20 }
                }
            }
        }
    }

    DropArea {
        anchors.fill: parent
        enabled: pane.showing && !pane.isChat && !pane.groupSms
        onDropped: drop => {
            if (drop.hasUrls && Messages.attachFile(drop.urls[0].toString()))
                pane.focusText()
        }
    }

    FileDialog {
        id: fileDialog
        title: qsTr("Attach image or voice note")
        nameFilters: [qsTr("Media (*.png *.jpg *.jpeg *.webp *.gif *.bmp *.m4a *.mp3 *.aac *.ogg *.wav *.amr *.3gp)"),
                      qsTr("Images (*.png *.jpg *.jpeg *.webp *.gif *.bmp)"),
                      qsTr("Audio (*.m4a *.mp3 *.aac *.ogg *.wav *.amr *.3gp)")]
        onAccepted: if (Messages.attachFile(selectedFile.toString())) pane.focusText()
    }
}
