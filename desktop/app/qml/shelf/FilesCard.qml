import QtQuick
import app.vellumtide

// The most recent received files, one row each: click to open, flick or send to the phone, drag out.
Rectangle {
    id: filesCard

    required property var shelf
    readonly property var filesList: Array.isArray(shelf.shelfData.recentFiles) ? shelf.shelfData.recentFiles : []

    height: content.implicitHeight + 16
    radius: Theme.radiusMd
    color: Theme.surfaceContainer
    border.width: Theme.inkstone ? 1 : 0
    border.color: Theme.outlineVariant

    Column {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 8
        spacing: 6

        Row {
            spacing: 6
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                width: 14
                height: 14
                path: Icons.download
                color: Theme.surfaceContentVariant
            }
            Txt {
                anchors.verticalCenter: parent.verticalCenter
                role: "caption"
                weight: 600
                muted: true
                text: qsTr("Recent received files")
            }
        }

        Rectangle {
            visible: filesCard.filesList.length === 0
            width: parent.width
            height: 40
            radius: Theme.radiusSm
            color: Theme.surfaceContainerHigh
            Txt {
                anchors.centerIn: parent
                role: "caption"
                muted: true
                text: qsTr("No received files yet")
            }
        }

        Repeater {
            model: filesCard.filesList
            delegate: ShelfCard {
                id: row
                objectName: "fileRowCard"

                required property var modelData
                readonly property string path: modelData && modelData.path ? String(modelData.path) : ""
                readonly property string name: modelData && modelData.name ? String(modelData.name) : ""

                width: content.width
                height: 44
                radius: Theme.radiusSm
                color: Theme.surfaceContainerHigh
                border.width: flicking ? 1.5 : 0
                border.color: Theme.primary
                pointerDown: gesture.pressed
                flicking: gesture.flicking

                function send() {
                    if (path !== "")
                        filesCard.shelf.queueSendToPhone([path], "", name, "")
                }

                CardGesture {
                    id: gesture
                    objectName: "gesture"
                    anchors.left: parent.left
                    anchors.top: parent.top
                    anchors.bottom: parent.bottom
                    anchors.right: actions.left
                    card: row
                    accessibleName: row.name
                    onActivated: filesCard.shelf.controller.activateShelfItem("file", "open", row.path)
                    onDragOut: filesCard.shelf.controller.startShelfDrag("file", row.path, row.name)
                    onFlickReleased: sends => {
                        if (sends && row.path !== "") {
                            row.playFlick()
                            row.send()
                        } else {
                            row.flickOffsetY = 0
                        }
                    }
                }

                Row {
                    anchors.left: parent.left
                    anchors.leftMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 16
                        height: 16
                        path: Icons.folder
                        color: Theme.primary
                    }
                    Column {
                        anchors.verticalCenter: parent.verticalCenter
                        width: row.width - 28 - actions.width - 8
                        spacing: 1
                        Txt {
                            width: parent.width
                            role: "bodySmall"
                            size: 12
                            weight: 600
                            text: row.name
                        }
                        Txt {
                            width: parent.width
                            role: "caption"
                            size: 10
                            muted: true
                            text: filesCard.shelf.formatBytes(row.modelData ? row.modelData.size : 0)
                        }
                    }
                }

                Row {
                    id: actions
                    anchors.right: parent.right
                    anchors.rightMargin: 4
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    IconButton {
                        objectName: "sendFile"
                        width: 28
                        height: 28
                        iconSize: 15
                        iconPath: Icons.send
                        label: qsTr("Send to phone")
                        onClicked: {
                            row.playFlick()
                            row.send()
                        }
                    }
                    IconButton {
                        width: 28
                        height: 28
                        iconSize: 15
                        iconPath: Icons.openExternal
                        label: qsTr("Open file")
                        onClicked: filesCard.shelf.controller.activateShelfItem("file", "open", row.path)
                    }
                    IconButton {
                        width: 28
                        height: 28
                        iconSize: 15
                        iconPath: Icons.folder
                        label: qsTr("Show in folder")
                        onClicked: filesCard.shelf.controller.activateShelfItem("file", "reveal", row.path)
                    }
                }
            }
        }
    }
}
