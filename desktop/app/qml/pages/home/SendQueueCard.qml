import QtQuick
import app.vellumtide
import "../../components/TransferFormat.js" as Format

// "Waiting to send": the sends that wait for a phone to be reachable, are being sent from the queue, failed or
// expired, for every phone; each row names its phone. Hidden while the queue is empty.
Card {
    id: card

    // The page's send-queue rows (edited in place, so a row's delegate lives as long as its item) and how many
    // of them wait or are being sent; `shown` false keeps the card away whatever the queue holds.
    property var queue: null
    property int waiting: 0
    property bool shown: true
    property string fallbackName
    property var list: TransferList
    // The window is being resized: the card and its rows hold their animations still.
    property bool resizing: false
    readonly property bool animate: !Theme.reduceMotion && !resizing
    readonly property int rows: queue ? queue.count : 0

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
    readonly property bool showing: shown && rows > 0
    visible: showing
    height: implicitHeight
    Behavior on height {
        enabled: card.animate
        NumberAnimation { duration: 180; easing.type: Easing.OutCubic }
    }
    // Fades in as it shows up.
    onVisibleChanged: {
        if (visible && animate) {
            opacity = 0
            fadeIn.restart()
        } else if (!animate) {
            fadeIn.stop()
            opacity = 1
        }
    }
    onAnimateChanged: if (!animate && fadeIn.running) { fadeIn.stop(); opacity = 1 }
    NumberAnimation {
        id: fadeIn
        target: card
        property: "opacity"
        to: 1
        duration: 180
        easing.type: Easing.OutCubic
    }

    // The rows are made while the card shows.
    Loader {
        width: parent.width
        active: card.showing
        sourceComponent: Column {
            width: parent.width
            spacing: 4
            // A moved row slides to its place and a new one fades in.
            move: Transition {
                enabled: card.animate
                NumberAnimation { property: "y"; duration: 180; easing.type: Easing.OutCubic }
                // A row moved while it still fades in would keep the opacity it had reached: it ends whole.
                NumberAnimation { property: "opacity"; to: 1; duration: 180; easing.type: Easing.OutCubic }
            }
            add: Transition {
                enabled: card.animate
                NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 180; easing.type: Easing.OutCubic }
            }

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
                objectName: "queueRows"
                model: card.queue
                delegate: Item {
                    id: entry
                    required property string queueId
                    required property string kind
                    required property string icon
                    required property string title
                    required property string status
                    required property string reason
                    required property string deviceName
                    required property real totalBytes
                    required property real progress
                    readonly property bool ended: status === "failed" || status === "expired"
                    readonly property string name: deviceName !== "" ? deviceName : card.fallbackName
                    readonly property real fraction: Math.min(Math.max(progress, 0), 1)
                    // For the program's log (tests count them): a row is made once per item while it stays queued.
                    Component.onCompleted: console.info("send queue row made: " + queueId)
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
                                path: card.iconFor(entry.icon)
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
                                readonly property bool link: entry.kind === "link" || entry.icon === "link"
                                                             || /^https?:\/\//.test(entry.title)
                                elide: link ? Text.ElideMiddle : Text.ElideRight
                                text: entry.title
                            }
                            Rectangle {
                                objectName: "queueProgress"
                                visible: entry.status === "sending" && entry.totalBytes > 0
                                width: parent.width
                                height: 4
                                radius: 2
                                color: Theme.surfaceContainerHighest
                                Rectangle {
                                    width: parent.width * entry.fraction
                                    Behavior on width {
                                        enabled: Theme.moves(targetProperty.object)
                                        NumberAnimation { duration: 180; easing.type: Easing.OutCubic }
                                    }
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
                                text: Format.queueLine(entry.status, entry.reason, entry.name, entry.totalBytes, entry.progress)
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
                                onClicked: card.list.retryQueueItem(entry.queueId)
                            }
                            IconButton {
                                objectName: "queueCancel"
                                iconPath: Icons.close
                                label: entry.ended ? qsTr("Dismiss") : qsTr("Cancel")
                                onClicked: card.list.cancelQueueItem(entry.queueId)
                            }
                        }
                    }
                }
            }
        }
    }
}
