import QtQuick
import app.vellumtide

// "Clipboard history": the latest clips sent to and received from phones, pinned ones first, each with copy,
// pin and delete; "Clear" empties the history. Hidden while the history is empty or off.
Card {
    id: card

    property var history: Clipboard
    property int shown: 5
    readonly property var entries: history.clipboardHistory || []

    // The whole history, searchable, in its sheet.
    signal allRequested()

    objectName: "clipboardHistoryCard"
    readonly property bool showing: entries.length > 0
    visible: showing

    // The rows are made while there are clips.
    Loader {
        width: parent.width
        active: card.showing
        sourceComponent: Column {
            width: parent.width
            spacing: 4

            Item {
                width: parent.width
                height: Math.max(header.implicitHeight, clear.implicitHeight)
                Txt {
                    id: header
                    anchors.verticalCenter: parent.verticalCenter
                    role: "label"
                    muted: true
                    text: qsTr("Clipboard history · %1").arg(card.entries.length)
                }
                Button {
                    objectName: "allClipboardHistory"
                    anchors.right: clear.left
                    anchors.rightMargin: 4
                    text: qsTr("Show all")
                    variant: "text"
                    size: "sm"
                    onClicked: card.allRequested()
                }
                Button {
                    id: clear
                    objectName: "clearClipboardHistory"
                    anchors.right: parent.right
                    text: qsTr("Clear")
                    variant: "text"
                    size: "sm"
                    onClicked: card.history.clearClipboardHistory()
                }
            }

            Repeater {
                model: card.entries.slice(0, card.shown)
                delegate: Item {
                    id: row
                    required property var modelData
                    readonly property bool image: modelData.kind === "image"
                    objectName: "clipRow"
                    width: parent.width
                    height: Math.max(56, body.height + 16)

                    Rectangle {
                        id: thumb
                        anchors.left: parent.left
                        anchors.verticalCenter: parent.verticalCenter
                        width: 40
                        height: 40
                        radius: Theme.radiusSm
                        color: Theme.surfaceContainerHigh
                        clip: true
                        Image {
                            anchors.fill: parent
                            visible: row.image && row.modelData.imageDataUrl !== ""
                            source: visible ? row.modelData.imageDataUrl : ""
                            fillMode: Image.PreserveAspectCrop
                            asynchronous: true
                        }
                        Icon {
                            anchors.centerIn: parent
                            visible: !row.image || row.modelData.imageDataUrl === ""
                            width: 20
                            height: 20
                            path: row.image ? Icons.photo : Icons.clipboard
                            color: Theme.surfaceContentVariant
                        }
                    }

                    Column {
                        id: body
                        anchors.left: thumb.right
                        anchors.leftMargin: 12
                        anchors.right: actions.left
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 2
                        Txt {
                            width: parent.width
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            text: row.image ? qsTr("Picture") : row.modelData.text.replace(/\s+/g, " ").trim()
                        }
                        Txt {
                            width: parent.width
                            elide: Text.ElideRight
                            role: "caption"
                            muted: true
                            text: (row.modelData.incoming ? qsTr("From %1") : qsTr("To %1")).arg(row.modelData.deviceName)
                                  + " · " + new Date(row.modelData.timestamp * 1000).toLocaleTimeString(Qt.locale(), Locale.ShortFormat)
                        }
                    }

                    Row {
                        id: actions
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 2
                        IconButton {
                            objectName: "copyClip"
                            iconPath: Icons.copy
                            label: qsTr("Copy")
                            onClicked: card.history.copyClipboardHistory(row.modelData.id)
                        }
                        IconButton {
                            objectName: "pinClip"
                            iconPath: Icons.pin
                            tonal: row.modelData.pinned
                            label: row.modelData.pinned ? qsTr("Unpin") : qsTr("Pin")
                            onClicked: card.history.pinClipboardHistory(row.modelData.id, !row.modelData.pinned)
                        }
                        IconButton {
                            objectName: "deleteClip"
                            iconPath: Icons.trash
                            label: qsTr("Delete")
                            onClicked: card.history.deleteClipboardHistory(row.modelData.id)
                        }
                    }
                }
            }
        }
    }
}
