import QtQuick
import app.vellumtide
import "../components/TransferFormat.js" as Format

// "Waiting to send": the sends that wait for a phone to be reachable, are being sent from the queue, failed or
// expired, for every phone; each row names its phone. Hidden while the queue is empty.
Card {
    id: card

    // Queue entries as `TransferList.sendQueue` lists them, those sending with a live transfer left out.
    property var entries: []
    property string fallbackName
    property var list: TransferList
    readonly property int waiting: entries.filter(e => e.status === "waiting" || e.status === "sending" || !e.status).length

    function iconFor(key) {
        switch (key) {
        case "folder": return Icons.folder
        case "clipboard": return Icons.clipboard
        case "link": return Icons.globe
        case "task": return Icons.bolt
        case "camera": return Icons.camera
        }
        return Icons.send
    }

    objectName: "sendQueueCard"
    visible: entries.length > 0

    Column {
        width: parent.width
        spacing: 4

        Item {
            width: parent.width
            height: Math.max(header.implicitHeight, buttons.implicitHeight)
            Txt {
                id: header
                objectName: "sendQueueHeader"
                anchors.verticalCenter: parent.verticalCenter
                role: "label"
                muted: true
                text: card.waiting > 0 ? qsTr("Waiting to send · %1").arg(card.waiting) : qsTr("Waiting to send")
            }
            Row {
                id: buttons
                anchors.right: parent.right
                spacing: 6
                Button {
                    visible: card.list.hasFailedOrExpiredQueue === true
                    text: qsTr("Clear")
                    variant: "text"
                    size: "sm"
                    onClicked: card.list.clearFinishedQueue()
                }
                Button {
                    objectName: "cancelAllQueued"
                    visible: card.list.waitingCount > 0
                    text: qsTr("Cancel all")
                    variant: "text"
                    size: "sm"
                    onClicked: card.list.cancelAllQueued("")
                }
            }
        }

        Repeater {
            model: card.entries
            delegate: Item {
                id: entry
                required property var modelData
                readonly property string status: modelData.status ? modelData.status : "waiting"
                readonly property bool ended: status === "failed" || status === "expired"
                readonly property string name: modelData.deviceName ? modelData.deviceName : card.fallbackName
                objectName: "queueRow"
                width: parent.width
                height: textColumn.height + 18

                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width
                    spacing: 12
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 32
                        height: 32
                        radius: Theme.inkstone ? Theme.radiusSm : 16
                        color: Theme.inkstone ? "transparent" : Theme.secondaryContainer
                        border.width: Theme.inkstone ? 1 : 0
                        border.color: Theme.outlineVariant
                        Icon {
                            anchors.centerIn: parent
                            width: 18
                            height: 18
                            path: card.iconFor(entry.modelData.icon)
                            color: Theme.inkstone ? Theme.surfaceContent : Theme.secondaryContainerContent
                        }
                    }
                    Column {
                        id: textColumn
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.max(80, parent.width - 32 - 24 - rowButtons.width)
                        spacing: 4
                        Txt {
                            width: parent.width
                            role: "title"
                            size: 14
                            maximumLineCount: 1
                            readonly property bool link: entry.modelData.kind === "link" || entry.modelData.icon === "link"
                                                         || /^https?:\/\//.test(entry.modelData.title || "")
                            elide: link ? Text.ElideMiddle : Text.ElideRight
                            text: entry.modelData.title || ""
                        }
                        Rectangle {
                            visible: entry.status === "sending" && entry.modelData.totalBytes > 0
                            width: parent.width
                            height: 4
                            radius: 2
                            color: Theme.surfaceContainerHighest
                            Rectangle {
                                width: parent.width * Math.min(Math.max(entry.modelData.progress || 0, 0), 1)
                                height: parent.height
                                radius: 2
                                color: Theme.primary
                            }
                        }
                        Txt {
                            objectName: "queueDetail"
                            width: parent.width
                            role: "bodySmall"
                            maximumLineCount: 1
                            elide: Text.ElideRight
                            color: entry.ended ? Theme.error : Theme.surfaceContentVariant
                            text: Format.queueLine(entry.status, entry.modelData.reason || "", entry.name,
                                                   entry.modelData.totalBytes || 0, entry.modelData.progress || 0)
                        }
                    }
                    Row {
                        id: rowButtons
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 4
                        IconButton {
                            visible: entry.ended
                            iconPath: Icons.refresh
                            label: qsTr("Retry")
                            onClicked: card.list.retryQueueItem(entry.modelData.id)
                        }
                        IconButton {
                            objectName: "queueCancel"
                            iconPath: Icons.close
                            label: entry.ended ? qsTr("Dismiss") : qsTr("Cancel")
                            onClicked: card.list.cancelQueueItem(entry.modelData.id)
                        }
                    }
                }
            }
        }
    }
}
