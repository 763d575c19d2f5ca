import QtQuick
import app.vellumtide

// One message of the open conversation: a day separator when the day changes, the sender in a group, the
// box with pictures, voice notes and the text (plain text only: it came from a phone), and the time or the
// sending state. A text the phone refused says so and can be sent again.
Item {
    id: bubble

    required property Item host
    required property var message
    property var previous: null
    readonly property bool mine: message.outgoing
    readonly property bool newDay: previous === null
                                   || new Date(previous.date).toDateString() !== new Date(message.date).toDateString()
    readonly property real maxWidth: Math.min(520, width * 0.72)

    implicitHeight: day.height + sender.height + box.height + meta.height + 10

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
        x: 24
        role: "caption"
        muted: true
        visible: bubble.message.sender !== null && bubble.message.sender !== undefined
        height: visible ? implicitHeight + 2 : 0
        text: visible ? bubble.message.sender : ""
    }
    Rectangle {
        id: box
        objectName: "bubbleBox"
        anchors.top: sender.bottom
        x: bubble.mine ? parent.width - width - 16 : 16
        width: Math.max(48, Math.min(bubble.maxWidth, content.width + 28))
        height: content.height + 18
        radius: Theme.radiusLg
        color: bubble.mine ? Theme.primaryContainer : Theme.surfaceContainerHigh

        Column {
            id: content
            x: 14
            y: 9
            width: Math.min(bubble.maxWidth - 28, Math.max(text.implicitWidth, bubble.message.images.length > 0 ? 180 : 0,
                                                         bubble.message.audios.length > 0 ? 160 : 0, 20))
            spacing: 6

            Flow {
                id: pictures
                width: parent.width
                spacing: 4
                visible: bubble.message.images.length > 0
                Repeater {
                    model: bubble.message.images
                    Rectangle {
                        required property string modelData
                        objectName: "bubbleImage"
                        width: 180
                        height: modelData !== "" && img.status === Image.Ready ? Math.min(240, 180 * img.implicitHeight / Math.max(1, img.implicitWidth)) : 120
                        radius: Theme.radiusMd
                        color: Theme.surfaceContainerHighest
                        Image {
                            id: img
                            anchors.fill: parent
                            source: parent.modelData
                            fillMode: Image.PreserveAspectCrop
                            sourceSize.width: 360
                            asynchronous: true
                        }
                        Spinner {
                            anchors.centerIn: parent
                            visible: parent.modelData === ""
                            width: 20
                            height: 20
                        }
                    }
                }
            }
            Repeater {
                model: bubble.message.audios
                Txt {
                    required property var modelData
                    role: "bodySmall"
                    text: qsTr("Voice note") + " · " + modelData.size
                }
            }
            TextEdit {
                id: text
                width: Math.min(implicitWidth, bubble.maxWidth - 28)
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                font.family: Theme.fontUi
                font.pixelSize: 14
                font.italic: bubble.message.body === ""
                color: bubble.mine ? Theme.primaryContainerContent : Theme.surfaceContent
                visible: bubble.message.body !== "" || bubble.message.attachments > 0
                text: bubble.message.body !== "" ? bubble.message.body : qsTr("Attachment (open it on the phone)")
            }
        }
    }
    Row {
        id: meta
        anchors.top: box.bottom
        anchors.topMargin: 3
        x: bubble.mine ? box.x + box.width - width - 6 : box.x + 6
        spacing: 8
        height: 18

        Txt {
            objectName: "bubbleMeta"
            role: "bodySmall"
            size: 11
            color: bubble.message.status === "failed" ? Theme.error : Theme.surfaceContentVariant
            text: bubble.message.status === "failed" ? qsTr("Not sent")
                  : bubble.message.status === "pending" ? qsTr("Sending…")
                  : new Date(bubble.message.date).toLocaleTimeString(Qt.locale(), Locale.ShortFormat)
        }
        Txt {
            objectName: "retryButton"
            role: "bodySmall"
            size: 11
            color: Theme.primary
            font.underline: true
            visible: bubble.message.status === "failed" && bubble.message.body !== ""
            text: qsTr("Retry")
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: Messages.send(bubble.message.body)
            }
        }
    }
}
