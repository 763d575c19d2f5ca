import QtQuick
import app.vellumtide

// The latest photo or screenshot on this PC: a thumbnail to click open, flick to the phone or drag out, with
// copy and open buttons.
ShelfCard {
    id: card

    required property var shelf
    required property string slotKind
    required property string title
    required property string emptyText
    required property string iconPath
    required property var item

    readonly property bool hasItem: item !== null && item !== undefined
    readonly property string thumbSource: hasItem && item.thumbUrl ? String(item.thumbUrl) : ""
    readonly property string targetRef: !hasItem ? "" : (item.localPath ? String(item.localPath)
                                                                         : (item.id ? String(item.id) : ""))
    // Only a picture that exists as a file on this PC can be sent: the thumbnail is not the picture.
    readonly property string sendUrl: hasItem && item.localPath ? String(item.localPath) : ""
    readonly property string itemName: hasItem && item.name ? String(item.name) : ""

    height: 152
    radius: Theme.radiusMd
    color: Theme.surfaceContainer
    border.width: flicking ? 1.5 : (Theme.inkstone ? 1 : 0)
    border.color: flicking ? Theme.primary : Theme.outlineVariant
    pointerDown: gesture.pressed
    flicking: gesture.flicking

    function open() {
        shelf.controller.activateShelfItem(slotKind, "open", targetRef)
    }

    Column {
        anchors.fill: parent
        anchors.margins: 8
        spacing: 6

        Row {
            width: parent.width
            spacing: 5
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                width: 13
                height: 13
                path: card.iconPath
                color: Theme.surfaceContentVariant
            }
            Txt {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 18
                role: "caption"
                weight: 600
                muted: true
                text: card.title
            }
        }

        Rectangle {
            id: thumb
            width: parent.width
            height: card.hasItem ? 86 : 116
            radius: Theme.radiusSm
            color: Theme.surfaceContainerHigh

            Txt {
                visible: !card.hasItem
                anchors.centerIn: parent
                width: parent.width - 12
                role: "caption"
                muted: true
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
                text: card.emptyText
            }
            RoundedImage {
                anchors.fill: parent
                radius: Theme.radiusSm
                visible: card.hasItem && card.thumbSource !== ""
                source: card.thumbSource
                sourceSize.width: 320
            }
            CardGesture {
                id: gesture
                objectName: "gesture"
                anchors.fill: parent
                card: card
                hasItem: card.hasItem
                accessibleName: card.hasItem ? card.title + ": " + card.itemName : card.emptyText
                onActivated: card.open()
                onDragOut: shelf.controller.startShelfDrag(card.slotKind, card.targetRef, card.itemName)
                onFlickReleased: sends => {
                    if (sends && card.sendUrl !== "") {
                        card.playFlick()
                        shelf.queueSendToPhone([card.sendUrl], "", card.itemName, "")
                    } else {
                        card.flickOffsetY = 0
                    }
                }
            }
        }

        Item {
            visible: card.hasItem
            width: parent.width
            height: 24
            Txt {
                anchors.left: parent.left
                anchors.right: buttons.left
                anchors.rightMargin: 4
                anchors.verticalCenter: parent.verticalCenter
                role: "caption"
                size: 11
                text: card.itemName
            }
            Row {
                id: buttons
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                IconButton {
                    width: 24
                    height: 24
                    iconSize: 14
                    iconPath: Icons.copy
                    label: qsTr("Copy")
                    onClicked: shelf.controller.activateShelfItem(card.slotKind, "copy", card.targetRef)
                }
                IconButton {
                    width: 24
                    height: 24
                    iconSize: 14
                    iconPath: Icons.openExternal
                    label: qsTr("Open")
                    onClicked: card.open()
                }
            }
        }
    }
}
