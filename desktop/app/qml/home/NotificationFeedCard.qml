import QtQuick
import app.vellumtide

// "Notifications": one phone's notifications as mirrored on this PC, newest first, with "Clear all", an Undo
// bar after a dismissal, a text saying why the feed is empty, and the per-app rule sheet behind each row's
// options button.
Card {
    id: feed

    required property string deviceId
    required property string deviceName
    required property bool online
    property var list: NotificationList
    property var featureState: ({})
    readonly property int count: list.count >= 0 ? Math.max(0, list.countFor(deviceId)) : 0

    objectName: "notificationFeed"

    Timer {
        id: feedClock
        property int minutes: 0
        interval: 60000
        repeat: true
        running: feed.count > 0
        onTriggered: minutes += 1
    }

    Timer {
        id: undoExpiry
        interval: 6000
        running: feed.list.undoLabel !== ""
        onTriggered: feed.list.clearUndo()
    }
    Connections {
        target: feed.list
        function onUndoLabelChanged() {
            if (feed.list.undoLabel !== "") undoExpiry.restart()
        }
    }

    Column {
        width: parent.width
        spacing: 8

        Item {
            width: parent.width
            height: Math.max(header.implicitHeight, clearAll.implicitHeight)
            Txt {
                id: header
                anchors.verticalCenter: parent.verticalCenter
                role: "label"
                muted: true
                text: feed.count > 0 ? qsTr("Notifications · %1").arg(feed.count) : qsTr("Notifications")
            }
            Button {
                id: clearAll
                objectName: "clearAllNotifications"
                anchors.right: parent.right
                visible: feed.count > 0
                text: qsTr("Clear all")
                iconPath: Icons.close
                variant: "tonal"
                size: "sm"
                onClicked: feed.list.dismissAll(feed.deviceId)
            }
        }

        Rectangle {
            objectName: "undoBanner"
            visible: feed.list.undoLabel !== ""
            width: parent.width
            height: undoRow.implicitHeight + 16
            radius: Theme.radiusMd
            color: Theme.surfaceContainerHigh
            Row {
                id: undoRow
                x: 12
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 24
                spacing: 8
                Txt {
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.max(60, undoRow.width - undoButton.width - undoClose.width - 16)
                    elide: Text.ElideRight
                    role: "bodySmall"
                    text: feed.list.undoLabel
                }
                Button {
                    id: undoButton
                    text: qsTr("Undo")
                    variant: "tonal"
                    size: "sm"
                    onClicked: feed.list.undoDismiss()
                }
                IconButton {
                    id: undoClose
                    iconPath: Icons.close
                    label: qsTr("Dismiss")
                    onClicked: feed.list.clearUndo()
                }
            }
        }

        Column {
            id: rows
            width: parent.width
            spacing: 4
            Repeater {
                model: feed.list
                delegate: NotificationItem {
                    visible: deviceId === feed.deviceId
                    width: rows.width
                    height: visible ? implicitHeight : 0
                    list: feed.list
                    clock: feedClock.minutes
                    onOptionsRequested: appSheet.openFor(app, appName)
                }
            }
        }

        Txt {
            objectName: "notificationsEmpty"
            visible: feed.count === 0
            width: parent.width
            wrapMode: Text.WordWrap
            role: "bodySmall"
            muted: true
            text: feed.featureState && feed.featureState.state === "available" ? qsTr("No notifications")
                : feed.online ? qsTr("Notifications unavailable")
                : qsTr("Connect %1 to view notifications").arg(feed.deviceName)
        }
    }

    // What one app's notifications do on this PC; the rule belongs to the app, whichever phone shows it.
    Sheet {
        id: appSheet
        objectName: "appRuleSheet"
        // Over the whole window, not the card.
        parent: feed.Window.window ? feed.Window.window.contentItem : feed
        property string app
        property string appName
        property string rule: "show"
        cardWidth: 420

        function openFor(app, name) {
            appSheet.app = app
            appSheet.appName = name
            appSheet.rule = feed.list.appRule(app)
            open()
        }

        Column {
            width: parent.width
            spacing: 12
            Txt {
                role: "title"
                textFormat: Text.PlainText
                text: appSheet.appName !== "" ? appSheet.appName : appSheet.app
            }
            Txt {
                width: parent.width
                wrapMode: Text.WordWrap
                muted: true
                text: qsTr("What this app's notifications do on this PC.")
            }
            Segmented {
                objectName: "appRuleChoice"
                options: [
                    { value: "show", label: qsTr("Show") },
                    { value: "quiet", label: qsTr("No pop-ups") },
                    { value: "hidden", label: qsTr("Hide") }
                ]
                value: appSheet.rule
                onPicked: value => {
                    appSheet.rule = value
                    feed.list.setAppRule(appSheet.app, value)
                }
            }
            Button {
                text: qsTr("Done")
                onClicked: appSheet.close()
            }
        }
    }
}
