import QtQuick
import app.vellumtide

// One message of the open conversation: a day separator when the day changes, the sender at the start of a
// run in a group, the box with pictures, voice notes and the text (plain text only: it came from a phone),
// buttons for the web links it holds, and the time or the sending state. A text the phone refused says so
// and can be sent again; a received one-time code can be copied with one click.
Item {
    id: bubble

    required property Item host
    required property var message
    property var previous: null
    readonly property bool mine: message.outgoing
    readonly property bool newDay: previous === null
                                   || new Date(previous.date).toDateString() !== new Date(message.date).toDateString()
    readonly property string senderName: message.sender ? message.sender : ""
    readonly property bool showSender: senderName !== ""
                                       && (previous === null || previous.sender !== message.sender || newDay)
    readonly property real maxWidth: Math.min(520, width * 0.72)
    readonly property var audioList: message.audios ? message.audios : []
    readonly property string code: message.code ? message.code : ""
    readonly property var linkList: message.body !== "" ? host.links(message.body) : []
    // The text's natural width counts even when the box shows no text (then that of the attachment note).
    readonly property bool showsText: message.body !== "" || message.attachments > 0
    readonly property real textWidth: Math.min(Math.max(text.implicitWidth, linkColumn.visible ? linkColumn.implicitWidth : 0),
                                               maxWidth - 28)
    property bool copied: false

    implicitHeight: day.height + sender.height + box.height + meta.height + codeRow.height + 4

    HoverHandler { id: hover }

    Txt {
        id: day
        width: parent.width
        role: "label"
        muted: true
        horizontalAlignment: Text.AlignHCenter
        topPadding: 8
        visible: bubble.newDay
        height: visible ? implicitHeight + 20 : 0
        text: visible ? bubble.host.dayLabel(bubble.message.date) : ""
    }
    Txt {
        id: sender
        anchors.top: day.bottom
        x: 30
        role: "bodySmall"
        muted: true
        visible: bubble.showSender
        height: visible ? implicitHeight + 2 : 0
        text: visible ? bubble.senderName : ""
    }
    Rectangle {
        id: box
        objectName: "bubbleBox"
        anchors.top: sender.bottom
        x: bubble.mine ? parent.width - width - 24 : 24
        width: Math.max(pictures.width, audiosCol.width, bubble.textWidth) + 28
        height: pictures.height + audiosCol.height + (bubble.showsText ? textBlock.height + 18 : 0)
        radius: 18
        color: bubble.mine ? Theme.primaryContainer : Theme.surfaceContainerHigh
        border.width: Theme.inkstone ? 1 : 0
        border.color: Theme.outlineVariant

        // Pictures start at the box's top-left corner, its rounding their own; the voice notes follow at its
        // left edge, and the text below them keeps a margin of 14.
        Column {
            id: pictures
            width: bubble.message.images.length > 0 ? Math.min(260, bubble.maxWidth) : 0
            Repeater {
                model: bubble.message.images
                Item {
                    id: tile
                    required property string modelData
                    readonly property bool loaded: modelData !== "" && picture.status === Image.Ready
                    objectName: "bubbleImage"
                    width: pictures.width
                    height: loaded ? Math.min(320, width * picture.implicitImageHeight / Math.max(1, picture.implicitImageWidth))
                                   : 140
                    activeFocusOnTab: modelData !== ""
                    Accessible.role: Accessible.Button
                    Accessible.name: qsTr("Open image attachment")
                    Accessible.onPressAction: tile.preview()
                    Keys.onPressed: event => {
                        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                            event.accepted = true
                            tile.preview()
                        }
                    }
                    function preview() {
                        if (modelData !== "")
                            bubble.host.openImagePreview(modelData)
                    }

                    RoundedImage {
                        id: picture
                        anchors.fill: parent
                        radius: 18
                        source: tile.modelData
                        fillMode: Image.PreserveAspectCrop
                        sourceSize.width: 520
                    }
                    Spinner {
                        anchors.centerIn: parent
                        visible: tile.modelData === ""
                        width: 20
                        height: 20
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: 18
                        color: "transparent"
                        border.width: 2
                        border.color: Theme.primary
                        visible: Theme.focusVisible(tile)
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: tile.modelData !== "" ? Qt.PointingHandCursor : Qt.ArrowCursor
                        onClicked: tile.preview()
                    }
                }
            }
        }
        // Voice notes: the recording opens in the system's player once it is saved on this PC.
        Column {
            id: audiosCol
            anchors.top: pictures.bottom
            width: bubble.audioList.length > 0 ? Math.min(240, bubble.maxWidth) : 0
            spacing: 4
            Repeater {
                model: bubble.audioList
                Rectangle {
                    id: pill
                    required property var modelData
                    readonly property string url: modelData.url ? modelData.url : ""
                    objectName: "audioPill"
                    width: audiosCol.width
                    height: 44
                    radius: 14
                    color: "transparent"
                    Accessible.role: Accessible.Button
                    Accessible.name: qsTr("Voice note")
                    Accessible.onPressAction: if (pill.url !== "") Qt.openUrlExternally(pill.url)

                    Row {
                        x: 12
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 10
                        Rectangle {
                            width: 28
                            height: 28
                            radius: 14
                            color: bubble.mine ? Theme.primary : Theme.secondaryContainer
                            Icon {
                                anchors.centerIn: parent
                                width: 14
                                height: 14
                                path: Icons.speaker
                                color: bubble.mine ? Theme.primaryContent : Theme.secondaryContainerContent
                            }
                        }
                        Column {
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 1
                            Txt {
                                role: "bodySmall"
                                weight: 600
                                color: bubble.mine ? Theme.primaryContainerContent : Theme.surfaceContent
                                text: qsTr("Voice note")
                            }
                            Txt {
                                objectName: "audioState"
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                                role: "caption"
                                opacity: 0.8
                                color: bubble.mine ? Theme.primaryContainerContent : Theme.surfaceContentVariant
                                text: (pill.modelData.size ? pill.modelData.size : "")
                                      + (pill.url !== "" ? qsTr(" · Click to play") : qsTr(" · Loading…"))
                            }
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: pill.url !== "" ? Qt.PointingHandCursor : Qt.ArrowCursor
                        onClicked: if (pill.url !== "") Qt.openUrlExternally(pill.url)
                    }
                }
            }
        }
        Column {
            id: textBlock
            anchors.top: audiosCol.bottom
            anchors.topMargin: 9
            x: 14
            visible: bubble.showsText
            spacing: 6

            TextEdit {
                id: text
                objectName: "bubbleText"
                width: bubble.textWidth
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                font.family: Theme.fontUi
                font.pixelSize: 14
                font.italic: bubble.message.body === ""
                color: bubble.mine ? Theme.primaryContainerContent : Theme.surfaceContent
                selectionColor: Theme.primary
                selectedTextColor: Theme.primaryContent
                text: bubble.message.body !== "" ? bubble.message.body : qsTr("Attachment (open it on the phone)")
            }
            // Each web address of the text as a button that hands it to the browser.
            Column {
                id: linkColumn
                spacing: 4
                visible: bubble.linkList.length > 0
                Repeater {
                    model: bubble.linkList
                    Button {
                        required property string modelData
                        objectName: "linkButton"
                        width: Math.min(implicitWidth, bubble.maxWidth - 28)
                        variant: "tonal"
                        size: "sm"
                        iconPath: Icons.openExternal
                        text: bubble.host.linkLabel(modelData)
                        Accessible.name: qsTr("Open link %1").arg(modelData)
                        onClicked: Qt.openUrlExternally(modelData)
                    }
                }
            }
        }
    }
    IconButton {
        id: copyButton
        objectName: "copyTextButton"
        width: 32
        height: 32
        anchors.verticalCenter: box.verticalCenter
        x: bubble.mine ? box.x - width - 4 : box.x + box.width + 4
        visible: bubble.message.body !== ""
        opacity: hover.hovered || activeFocus ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: Theme.fadeFast } }
        iconPath: Icons.copy
        label: qsTr("Copy text")
        onClicked: Messages.copy(bubble.message.body)
    }
    Row {
        id: meta
        anchors.top: box.bottom
        x: bubble.mine ? box.x + box.width - width - 6 : box.x + 6
        topPadding: 3
        spacing: 8

        Txt {
            id: metaText
            objectName: "bubbleMeta"
            Accessible.role: Accessible.StaticText
            Accessible.name: metaText.text
            role: "bodySmall"
            size: 11
            color: bubble.message.status === "failed" ? Theme.error : Theme.surfaceContentVariant
            text: bubble.message.status === "failed" ? qsTr("Not sent")
                  : bubble.message.status === "pending" ? qsTr("Sending…")
                  : new Date(bubble.message.date).toLocaleTimeString(Qt.locale(), Locale.ShortFormat)
        }
        Txt {
            id: retry
            objectName: "retryButton"
            role: "bodySmall"
            size: 11
            color: Theme.primary
            font.underline: true
            visible: bubble.message.status === "failed" && bubble.message.body !== ""
            // After the copy button in the Tab order, as it sits after the box.
            activeFocusOnTab: visible
            text: qsTr("Retry")
            Accessible.role: Accessible.Button
            Accessible.name: retry.text
            Accessible.onPressAction: retry.activate()
            Keys.onPressed: event => {
                if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                    event.accepted = true
                    retry.activate()
                }
            }
            // The new attempt takes the failed copy's place in the list.
            function activate() { Messages.retry(bubble.message.id) }

            Rectangle {
                anchors.fill: parent
                anchors.margins: -3
                radius: 4
                color: "transparent"
                border.width: 2
                border.color: Theme.primary
                visible: Theme.focusVisible(retry)
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: retry.activate()
            }
        }
    }
    // A received one-time code, ready to paste where it is asked for.
    Item {
        id: codeRow
        anchors.top: meta.bottom
        width: parent.width
        visible: bubble.code !== ""
        height: visible ? codeButton.height + 6 : 0

        Button {
            id: codeButton
            objectName: "codeButton"
            x: 24
            y: 4
            variant: "tonal"
            size: "sm"
            iconPath: bubble.copied ? Icons.check : Icons.copy
            text: bubble.copied ? qsTr("Copied") : qsTr("Copy code %1").arg(bubble.code)
            onClicked: {
                Messages.copy(bubble.code)
                bubble.copied = true
                copiedTimer.restart()
            }
        }
        Timer {
            id: copiedTimer
            interval: 2000
            onTriggered: bubble.copied = false
        }
    }
}
