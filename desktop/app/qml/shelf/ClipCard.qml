import QtQuick
import app.vellumtide

// The current clip: its text (two lines) or image preview, to copy back, flick or send to the phone, or drag out.
ShelfCard {
    id: card

    required property var shelf
    readonly property var clipData: shelf.shelfData.currentClip
    readonly property bool hasClip: clipData !== null && clipData !== undefined
    readonly property string clipId: hasClip && clipData.id ? String(clipData.id) : ""
    readonly property string clipText: hasClip && clipData.text ? String(clipData.text) : ""
    readonly property bool isImage: hasClip && clipData.kind === "image"
    readonly property bool canSend: clipText !== "" || (isImage && clipId !== "")

    height: content.implicitHeight + 16
    radius: Theme.radiusMd
    color: Theme.surfaceContainer
    border.width: flicking ? 1.5 : (Theme.inkstone ? 1 : 0)
    border.color: flicking ? Theme.primary : Theme.outlineVariant
    pointerDown: gesture.pressed
    flicking: gesture.flicking

    function copy() {
        shelf.controller.activateShelfItem("clip", "copy", clipId)
    }

    // An image clip goes by its id, anything else as its text (an empty text queues nothing).
    function send() {
        if (isImage && clipId !== "")
            shelf.queueSendToPhone([], "", qsTr("the copied image"), clipId)
        else
            shelf.queueSendToPhone([], clipText, qsTr("the copied text"), "")
    }

    Column {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 8
        spacing: 6

        Item {
            width: parent.width
            height: 24
            Row {
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 14
                    height: 14
                    path: Icons.clipboard
                    color: Theme.surfaceContentVariant
                }
                Txt {
                    anchors.verticalCenter: parent.verticalCenter
                    role: "caption"
                    weight: 600
                    muted: true
                    text: qsTr("Current clip")
                }
            }
            Row {
                visible: card.hasClip
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                IconButton {
                    objectName: "sendClip"
                    visible: card.canSend
                    width: 24
                    height: 24
                    iconSize: 14
                    iconPath: Icons.send
                    label: qsTr("Send clip to phone")
                    onClicked: {
                        card.playFlick()
                        card.send()
                    }
                }
                IconButton {
                    width: 24
                    height: 24
                    iconSize: 14
                    iconPath: Icons.copy
                    label: qsTr("Copy clip")
                    onClicked: card.copy()
                }
            }
        }

        Rectangle {
            width: parent.width
            height: card.isImage ? 76 : 54
            radius: Theme.radiusSm
            color: Theme.surfaceContainerHigh

            RoundedImage {
                visible: card.isImage && source !== ""
                anchors.fill: parent
                anchors.margins: 4
                radius: Theme.radiusXs
                fillMode: Image.PreserveAspectFit
                source: card.isImage && card.clipData.imageDataUrl ? String(card.clipData.imageDataUrl) : ""
            }
            Txt {
                visible: !card.isImage
                anchors.fill: parent
                anchors.margins: 8
                role: card.hasClip ? "code" : "caption"
                muted: !card.hasClip
                size: 12
                wrapMode: Text.Wrap
                maximumLineCount: 2
                verticalAlignment: Text.AlignTop
                text: card.hasClip ? card.clipText : qsTr("Clipboard is empty")
            }
            CardGesture {
                id: gesture
                objectName: "gesture"
                anchors.fill: parent
                card: card
                hasItem: card.hasClip
                accessibleName: card.hasClip ? qsTr("Current clip: %1").arg(card.clipText) : qsTr("Clipboard is empty")
                onActivated: card.copy()
                onDragOut: shelf.controller.startShelfDrag("clip", card.clipId, card.clipText)
                onFlickReleased: sends => {
                    if (sends && card.canSend) {
                        card.playFlick()
                        card.send()
                    } else {
                        card.flickOffsetY = 0
                    }
                }
            }
        }
    }
}
