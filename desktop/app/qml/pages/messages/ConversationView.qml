import QtQuick
import app.vellumtide

// The open conversation, or a new message: its header, the "To" field while composing, the messages oldest
// at the top (older pages come in as the view reaches the top) and the composer at the bottom.
Item {
    id: pane

    required property Item host
    property alias toText: toField.text
    property alias draftText: input.text

    // A new message is always a text, even while a mirrored chat was the last thing open.
    readonly property bool isChat: Messages.currentIsChat && !host.composing
    readonly property bool groupSms: !isChat && host.openThread !== null && host.openThread.group === true
    readonly property bool chatReplyDisabled: isChat && !Messages.currentCanReply
    readonly property bool inputDisabled: groupSms || chatReplyDisabled
    readonly property bool hasAttachmentError: !isChat && Messages.hasAttachment && Messages.attachmentError !== ""
    readonly property bool validAttachment: !isChat && Messages.hasAttachment && Messages.attachmentError === ""
    readonly property bool showing: host.openThread !== null || host.composing
    // Where a picture can be attached: dropped, pasted or picked.
    readonly property bool attachable: showing && !isChat && !groupSms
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
        list.toEnd()
        list.followLatest = true
        if (host.composing)
            Messages.sendTo(host.resolvedRecipient(toField.text).trim(), input.text)
        else
            Messages.send(input.text)
        input.text = ""
        host.forgetDraft()
        host.composing = false
        toField.text = ""
    }
    function pasteImage() {
        if (!Messages.pasteClipboardImage())
            return false
        focusText()
        return true
    }
    function chooseRecipient(number) {
        toField.text = number
        focusText()
    }

    Txt {
        anchors.centerIn: parent
        muted: true
        visible: !pane.showing
        text: qsTr("Select a conversation")
    }

    // The open conversation's name (its numbers beneath when they differ, its app for a mirrored chat) and
    // its call or remove button; while a new message is written, the "To" field in its place.
    Item {
        id: header
        objectName: "chatHeader"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 64
        visible: pane.showing

        readonly property var thread: pane.host.openThread
        readonly property bool sideButton: callButton.visible || deleteButton.visible

        IconButton {
            id: backButton
            objectName: "backButton"
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            iconPath: Icons.back
            label: qsTr("Back to conversations (Esc)")
            onClicked: pane.host.closeChat()
        }
        Column {
            anchors.left: backButton.right
            anchors.leftMargin: 8
            anchors.right: callButton.visible ? callButton.left : deleteButton.visible ? deleteButton.left : parent.right
            anchors.rightMargin: header.sideButton ? 8 : 24
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            visible: !pane.host.composing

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
            visible: !pane.host.composing && header.thread !== null && !header.thread.isChat && !header.thread.group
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
            visible: !pane.host.composing && header.thread !== null && header.thread.isChat === true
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
            visible: pane.host.composing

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
                    toField.text = pane.host.resolvedRecipient(toField.text)
                    pane.focusText()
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

    // The phone's contacts that match what is typed in "To", over the message area.
    RecipientSuggestions {
        id: contactSuggestions
        conversation: pane
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: header.bottom
        anchors.topMargin: 6
        anchors.leftMargin: 24
        anchors.rightMargin: 24
    }

    MessageList {
        id: list
        conversation: pane
        objectName: "messageList"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: header.bottom
        anchors.bottom: attachmentBar.visible ? attachmentBar.top : composer.top
        anchors.bottomMargin: 8
    }

    Txt {
        objectName: "emptyThread"
        anchors.centerIn: list
        width: Math.min(list.width - 48, 420)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        muted: true
        visible: pane.host.openThread !== null && pane.host.messages.length === 0 && (pane.host.ready || Messages.currentIsChat)
                 && !threadError.visible
        text: Messages.currentIsChat ? qsTr("No mirrored messages yet") : qsTr("No messages")
    }

    // The conversation's newest page failed and nothing of it is held: why, and a way to ask again.
    Column {
        id: threadError
        objectName: "threadError"
        anchors.centerIn: list
        width: Math.min(list.width - 48, 420)
        spacing: 12
        readonly property string kind: Messages.threadStatus
        visible: pane.host.openThread !== null && !Messages.currentIsChat && pane.host.messages.length === 0
                 && (kind === "failed" || kind === "offline" || kind === "off" || kind === "unsupported")
        Txt {
            id: threadErrorText
            width: parent.width
            role: "title"
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            Accessible.role: Accessible.StaticText
            Accessible.name: threadErrorText.text
            text: threadError.kind === "offline" ? qsTr("%1 isn't connected").arg(pane.host.deviceName)
                : threadError.kind === "off" ? qsTr("Messages are off for %1").arg(pane.host.deviceName)
                : threadError.kind === "unsupported" ? qsTr("Allow texting on %1").arg(pane.host.deviceName)
                : qsTr("Couldn't load this conversation")
        }
        Button {
            anchors.horizontalCenter: parent.horizontalCenter
            variant: "tonal"
            text: qsTr("Try again")
            onClicked: Messages.refresh()
        }
    }

    // How many texts a long message takes, before it is sent.
    Txt {
        id: smsCounter
        objectName: "smsCounter"
        z: 1
        anchors.right: composer.right
        anchors.rightMargin: 16
        anchors.bottom: attachmentBar.visible ? attachmentBar.top : composer.top
        anchors.bottomMargin: 4
        visible: pane.showing && !pane.isChat && input.text.length > 120
        role: "bodySmall"
        muted: true
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        text: visible ? qsTr("%1 characters · %n text(s)", "", pane.host.smsCount(input.text)).arg(input.text.length) : ""
    }

    // The staged attachment, above the composer; a refused one stays here with its reason until removed.
    AttachmentBar {
        id: attachmentBar
        conversation: pane
        anchors.left: composer.left
        anchors.right: composer.right
        anchors.bottom: composer.top
        anchors.bottomMargin: 8
    }

    // Grows a line at a time with what is typed, from one line up to 160 px; beyond that the text scrolls.
    Rectangle {
        id: composer
        objectName: "composer"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.bottomMargin: 16
        visible: pane.showing
        height: visible ? Math.max(48, Math.min(160, input.contentHeight + 22)) : 0
        radius: Theme.inkstone ? Theme.radiusSm : 24
        color: Theme.inkstone ? "transparent" : Theme.surfaceContainerHighest
        border.width: input.activeFocus ? 2 : 1
        border.color: input.activeFocus ? Theme.primary : Theme.outlineVariant

        IconButton {
            id: attachButton
            objectName: "attachButton"
            anchors.left: parent.left
            anchors.leftMargin: 6
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 6
            visible: !pane.isChat && !pane.groupSms
            enabled: pane.host.ready && !Messages.sending
            iconPath: Icons.photo
            label: qsTr("Attach image (MMS)")
            onClicked: fileDialog.open()
            // The right button takes a picture from the clipboard instead of asking for a file.
            TapHandler {
                acceptedButtons: Qt.RightButton
                onTapped: pane.pasteImage()
            }
        }
        Flickable {
            id: inputScroll
            objectName: "inputScroll"
            readonly property real margin: Math.max(11, (composer.height - input.contentHeight) / 2)
            anchors.left: attachButton.visible ? attachButton.right : parent.left
            anchors.leftMargin: attachButton.visible ? 4 : 18
            anchors.right: sendButton.left
            anchors.rightMargin: 8
            anchors.top: parent.top
            anchors.topMargin: margin
            anchors.bottom: parent.bottom
            anchors.bottomMargin: margin
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            contentWidth: width
            contentHeight: input.contentHeight

            // The cursor stays in view once the box has stopped growing.
            function keepInView(rect) {
                if (rect.y < contentY)
                    contentY = rect.y
                else if (rect.y + rect.height > contentY + height)
                    contentY = rect.y + rect.height - height
            }

            TextEdit {
                id: input
                objectName: "composerInput"
                width: inputScroll.width
                wrapMode: TextEdit.Wrap
                textFormat: TextEdit.PlainText
                readOnly: pane.inputDisabled
                font.family: Theme.fontUi
                font.pixelSize: 14
                color: Theme.surfaceContent
                selectionColor: Theme.primaryContainer
                selectedTextColor: Theme.primaryContainerContent
                Accessible.name: pane.isChat ? qsTr("Reply in %1").arg(Messages.currentAppName) : qsTr("Text message")
                onCursorRectangleChanged: inputScroll.keepInView(cursorRectangle)
                Keys.onPressed: event => {
                    // Any Ctrl+V counts (Ctrl+Shift+V too); without a picture on the clipboard the key goes on
                    // and pastes text.
                    const paste = (event.key === Qt.Key_V && (event.modifiers & Qt.ControlModifier))
                                  || event.matches(StandardKey.Paste)
                    if (paste && !pane.isChat && !pane.groupSms && Messages.pasteClipboardImage()) {
                        event.accepted = true
                    } else if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
                               && !(event.modifiers & Qt.ShiftModifier)) {
                        pane.send()
                        event.accepted = true
                    }
                }
                Txt {
                    objectName: "composerPlaceholder"
                    width: parent.width
                    role: "body"
                    muted: true
                    elide: Text.ElideRight
                    visible: input.text === ""
                    text: pane.chatReplyDisabled ? qsTr("Replies are available while the notification is active on your phone")
                          : pane.isChat ? qsTr("Reply in %1…").arg(Messages.currentAppName)
                          : pane.groupSms ? qsTr("Group texts can't be sent from the PC yet")
                          : Messages.hasAttachment ? qsTr("Add a caption (optional)…")
                          : qsTr("Text message")
                }
            }
        }
        IconButton {
            id: sendButton
            objectName: "sendButton"
            anchors.right: parent.right
            anchors.rightMargin: 6
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 6
            iconPath: Icons.send
            label: qsTr("Send")
            tonal: pane.canSend
            enabled: pane.canSend
            onClicked: pane.send()
            Spinner { anchors.centerIn: parent; visible: Messages.sending; width: 20; height: 20 }
        }
    }

    // A picture on the clipboard, pasted anywhere on the page; the text box handles its own paste keys.
    Shortcut {
        sequences: [StandardKey.Paste]
        enabled: pane.host.active && pane.attachable && !input.activeFocus
        onActivated: pane.pasteImage()
    }

    // A picture or a voice note dropped from a file manager becomes the attachment (the first file only).
    DropArea {
        id: mmsDropArea
        anchors.fill: parent
        enabled: pane.attachable
        onContainsDragChanged: console.info("drag over the conversation:", containsDrag)
        onDropped: drop => {
            if (drop.hasUrls && Messages.attachFile(drop.urls[0].toString())) {
                drop.acceptProposedAction()
                pane.focusText()
            }
        }
    }
    Rectangle {
        objectName: "dropOverlay"
        z: 10
        anchors.fill: parent
        anchors.margins: 16
        visible: mmsDropArea.enabled && mmsDropArea.containsDrag
        radius: Theme.radiusLg
        color: Theme.alpha(Theme.primaryContainer, 0.9)
        border.width: 2
        border.color: Theme.primary

        Column {
            anchors.centerIn: parent
            spacing: 8
            Icon {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 32
                height: 32
                path: Icons.photo
                color: Theme.primaryContainerContent
            }
            Txt {
                anchors.horizontalCenter: parent.horizontalCenter
                role: "title"
                color: Theme.primaryContainerContent
                text: qsTr("Drop image to attach (MMS)")
            }
            Txt {
                anchors.horizontalCenter: parent.horizontalCenter
                role: "bodySmall"
                color: Theme.primaryContainerContent
                text: qsTr("PNG, JPEG, WebP, GIF, or BMP up to 900 KB")
            }
        }
    }

    Picker {
        id: fileDialog
        objectName: "attachPicker"
        title: qsTr("Attach image or voice note")
        nameFilters: [qsTr("Media (*.png *.jpg *.jpeg *.webp *.gif *.bmp *.m4a *.mp3 *.aac *.ogg *.wav *.amr *.3gp)"),
                      qsTr("Images (*.png *.jpg *.jpeg *.webp *.gif *.bmp)"),
                      qsTr("Audio (*.m4a *.mp3 *.aac *.ogg *.wav *.amr *.3gp)")]
        // A refused file shows its reason in the attachment bar; either way the text is next.
        onPicked: urls => {
            Messages.attachFile(String(urls[0]))
            pane.focusText()
        }
    }
}
