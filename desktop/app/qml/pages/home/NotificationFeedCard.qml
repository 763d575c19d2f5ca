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
    property real lastSeen: 0
    // The window is being resized: rows hold their animations still.
    property bool resizing: false
    property var list: NotificationList
    property var history: NotificationHistory
    property var featureState: ({})
    // The phone's state of opening apps in windows of their own ("mirroring.app_windows").
    property var appWindowsState: ({})
    function opensApps(device) {
        return Mirror.available && online && device === deviceId && appWindowsState !== null
               && appWindowsState.state === "available"
    }
    readonly property string featureWord: featureState && typeof featureState.state === "string" ? featureState.state : ""
    readonly property int count: list.count >= 0 ? Math.max(0, list.countFor(deviceId)) : 0
    // The rows the list leaves out until asked: it holds what a feed shows, not every notification listed.
    readonly property int hiddenRows: list.count >= 0 && list.rowLimit > 0 ? Math.max(0, list.hiddenFor(deviceId)) : 0

    // The page's scrolling view, which decides when a row is made; none makes every row at once.
    property Flickable view: null
    // How far beyond the view's edges rows are made ahead of a scroll, and a row's height until it is made.
    readonly property real viewMargin: 120
    readonly property real standInHeight: 96
    // Makes this phone's rows that lie in or near the view. Run from a timer, at most once a frame, as the page
    // scrolls, resizes or its cards move: never from a binding, as making a row moves the ones below it.
    function revealRows() {
        const v = view
        if (v === null)
            return
        const top = v.contentY - viewMargin
        const bottom = v.contentY + v.height + viewMargin
        for (let i = 0; i < rowRepeater.count; ++i) {
            const slot = rowRepeater.itemAt(i)
            if (slot === null || slot.wanted || !slot.mine || !slot.placed)
                continue
            const at = slot.mapToItem(v.contentItem, 0, 0).y
            if (at < bottom && at + slot.height > top)
                slot.wanted = true
        }
    }
    Timer {
        id: revealing
        interval: 16
        onTriggered: feed.revealRows()
    }
    Connections {
        target: feed.view
        function onContentYChanged() { revealing.start() }
        function onHeightChanged() { revealing.start() }
        function onContentHeightChanged() { revealing.start() }
    }

    objectName: "notificationFeed"
    // A flood moves the count many times a second: the log gets it once it has settled.
    onCountChanged: feedCountNote.restart()
    Timer {
        id: feedCountNote
        interval: 200
        onTriggered: console.info("notification feed shows:", feed.count)
    }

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
    // Turning "sync do-not-disturb" on takes a quiet phone's pop-ups away at once, not at its next report.
    Connections {
        target: Preferences
        function onSyncDndChanged() { feed.list.setSyncDnd(Preferences.syncDnd) }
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
            IconButton {
                id: historyButton
                objectName: "notificationHistoryButton"
                anchors.right: clearAll.visible ? clearAll.left : parent.right
                anchors.rightMargin: clearAll.visible ? 8 : 0
                anchors.verticalCenter: parent.verticalCenter
                visible: feed.list.historyEnabled && feed.history.count > 0
                iconPath: Icons.history
                text: qsTr("History")
                label: qsTr("Notification history (last 24 hours)")
                onClicked: historySheetLoader.openEmpty()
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

        // Made while there is a dismissal to undo.
        Loader {
            width: parent.width
            active: feed.list.undoLabel !== ""
            visible: active
            sourceComponent: Rectangle {
                objectName: "undoBanner"
                width: parent.width
                height: undoRow.implicitHeight + 16
                radius: Theme.radiusMd
                color: Theme.inkstone ? "transparent" : Theme.surfaceContainerHigh
                border.width: Theme.inkstone ? 1 : 0
                border.color: Theme.outlineVariant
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
        }

        Column {
            id: rows
            width: parent.width
            spacing: 4
            Repeater {
                id: rowRepeater
                model: feed.list
                // A row is made once the page first scrolls it into view: the feed holds up to a phone's
                // `rowLimit` rows, most of them below the window's edge, each a tree of texts, buttons and pictures.
                // Until then a stand-in of a row's usual height keeps the page's length.
                delegate: Item {
                    id: slot

                    required property var model
                    required property string deviceId
                    readonly property bool mine: deviceId === feed.deviceId
                    property bool wanted: feed.view === null
                    // Set once a frame is out since the row came, so the page and the row have their places:
                    // before its first layout a row sits at the top, in view.
                    property bool placed: false
                    Connections {
                        target: slot.Window.window
                        enabled: !slot.placed
                        function onFrameSwapped() { slot.placed = true }
                    }
                    onPlacedChanged: revealing.start()
                    onMineChanged: revealing.start()

                    visible: mine
                    width: rows.width
                    height: !mine ? 0 : (row.item ? row.item.implicitHeight : feed.standInHeight)

                    Loader {
                        id: row
                        width: parent.width
                        active: slot.wanted
                        sourceComponent: NotificationItem {
                            readonly property var roles: slot.model
                            deviceId: slot.deviceId
                            key: roles.key
                            app: roles.app
                            appName: roles.appName
                            title: roles.title
                            text: roles.text
                            sub: roles.sub
                            when: roles.when
                            iconUrl: roles.iconUrl
                            imageUrl: roles.imageUrl
                            actions: roles.actions
                            replyAction: roles.replyAction
                            replyLabel: roles.replyLabel
                            replies: roles.replies
                            otpCode: roles.otpCode
                            live: roles.live
                            ongoing: roles.ongoing
                            groupCount: roles.groupCount
                            groupIndex: roles.groupIndex
                            groupExpanded: roles.groupExpanded
                            groupSummary: roles.groupSummary
                            list: feed.list
                            clock: feedClock.minutes
                            onOptionsRequested: appSheetLoader.openFor(app, appName)
                            onImageClicked: url => imagePreviewLoader.openFor(url, title !== "" ? title : appName)
                            // The notification's app opens in a window of its own where the phone can do that.
                            canOpenApp: feed.opensApps(deviceId)
                            onOpenAppRequested: Mirror.startApp(deviceId, app, appName)
                        }
                    }
                }
            }
            // New rows fade in and moved rows slide to their place, unless motion is reduced.
            add: Transition {
                enabled: !Theme.reduceMotion && !feed.resizing
                NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 200; easing.type: Easing.OutCubic }
            }
            move: Transition {
                enabled: !Theme.reduceMotion && !feed.resizing
                NumberAnimation { property: "y"; duration: 220; easing.type: Easing.OutCubic }
                // A row moved while it still fades in would keep the opacity it had reached: it ends whole.
                NumberAnimation { property: "opacity"; to: 1; duration: 220; easing.type: Easing.OutCubic }
            }
        }

        Button {
            objectName: "moreNotifications"
            visible: feed.hiddenRows > 0
            text: qsTr("Show %n more", "", feed.hiddenRows)
            variant: "tonal"
            size: "sm"
            onClicked: feed.list.showMore()
        }

        Txt {
            objectName: "notificationsEmpty"
            visible: feed.count === 0 && !lockedHint.visible
            width: parent.width
            wrapMode: Text.WordWrap
            role: "bodySmall"
            muted: true
            text: feed.featureWord === "available" ? qsTr("No notifications")
                : feed.online || feed.lastSeen > 0 ? qsTr("Notifications unavailable")
                : qsTr("Connect %1 to view notifications").arg(feed.deviceName)
        }
        LockChip {
            id: lockedHint
            objectName: "notificationsLocked"
            feature: feed.featureState
            visible: feed.count === 0 && label !== ""
        }

        // The system hides every app's pop-ups when they are off in its settings: say so instead of staying quiet.
        Rectangle {
            objectName: "popupsOffBanner"
            visible: !Appearance.toastsEnabled && feed.featureWord === "available"
            width: parent.width
            height: bannerRow.implicitHeight + 20
            radius: Theme.radiusMd
            color: Theme.inkstone ? "transparent" : Theme.surfaceContainerHigh
            border.width: Theme.inkstone ? 1 : 0
            border.color: Theme.outlineVariant
            Row {
                id: bannerRow
                x: 12
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 24
                spacing: 12
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 20
                    height: 20
                    path: Icons.bell
                    color: Theme.surfaceContentVariant
                }
                Txt {
                    anchors.verticalCenter: parent.verticalCenter
                    width: bannerRow.width - 32
                    wrapMode: Text.WordWrap
                    role: "bodySmall"
                    text: qsTr("Desktop notifications are off. Turn them on in your system's notification settings.")
                }
            }
        }
    }

    // The sheets are made when first opened, over the whole window, not the card: most visits open none.
    // A notification's picture at a size to look at.
    Loader {
        id: imagePreviewLoader
        parent: feed.Window.window ? feed.Window.window.contentItem : feed
        anchors.fill: parent
        z: item ? item.z : 0
        active: false
        sourceComponent: NotificationImageSheet {}
        function openFor(url, caption) {
            active = true
            item.openFor(url, caption)
        }
    }

    // The notifications that left the phone in the last day, read-only, searchable.
    Loader {
        id: historySheetLoader
        parent: feed.Window.window ? feed.Window.window.contentItem : feed
        anchors.fill: parent
        z: item ? item.z : 0
        active: false
        // Opens with no search typed.
        function openEmpty() {
            active = true
            item.openEmpty()
        }
        sourceComponent: Sheet {
            id: historySheet
            objectName: "notificationHistorySheet"
            onOpenedChanged: {
                historySearch.noteSheet(opened)
                if (opened)
                    Qt.callLater(historySearch.focusInput)
            }
            function openEmpty() {
                historySearch.text = ""
                open()
            }
            cardWidth: 560
            Column {
                width: parent.width
                spacing: 12
                Item {
                    width: parent.width
                    height: Math.max(historyTitle.implicitHeight, clearHistory.implicitHeight)
                    Txt {
                        id: historyTitle
                        anchors.verticalCenter: parent.verticalCenter
                        role: "headline"
                        text: qsTr("Notification history")
                    }
                    Button {
                        id: clearHistory
                        objectName: "clearNotificationHistory"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        visible: feed.history.count > 0
                        variant: "text"
                        size: "sm"
                        text: qsTr("Clear history")
                        onClicked: feed.list.clearHistory()
                    }
                }
                Txt {
                    width: parent.width
                    role: "bodySmall"
                    muted: true
                    wrapMode: Text.WordWrap
                    text: feed.history.count > 0 ? qsTr("Dismissed notifications from the last 24 hours.")
                                                 : qsTr("No recent notifications.")
                }
                HistorySearchField {
                    id: historySearch
                    objectName: "historySearch"
                    visible: feed.history.count > 0
                    placeholder: qsTr("Search notification history")
                    logName: "notification history"
                    nothingShown: query !== "" && historyColumn.implicitHeight === 0
                }
                Flickable {
                    width: parent.width
                    height: Math.min(historyColumn.implicitHeight, Math.max(120, (feed.Window.window ? feed.Window.window.height : 680) - 260))
                    contentHeight: historyColumn.implicitHeight
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    Column {
                        id: historyColumn
                        width: parent.width
                        Repeater {
                            id: historyRows
                            // Built each time the sheet opens, dropped when it closes.
                            model: historySheet.opened ? feed.history : null
                            delegate: HistoryItem {
                                required property string deviceId
                                required property string app
                                width: historyColumn.width
                                visible: historySearch.matches([appName, title, text, sub])
                                height: visible ? implicitHeight : 0
                                canOpenApp: feed.opensApps(deviceId) && app !== ""
                                onOpenAppRequested: {
                                    // Closing drops the list and this row with it: read the row first.
                                    const device = deviceId
                                    const package_ = app
                                    const label = appName !== "" ? appName : app
                                    historySheet.close()
                                    Mirror.startApp(device, package_, label)
                                }
                            }
                        }
                    }
                }
                Txt {
                    objectName: "historyNothingMatches"
                    width: parent.width
                    visible: historySearch.nothingShown
                    horizontalAlignment: Text.AlignHCenter
                    muted: true
                    wrapMode: Text.WordWrap
                    text: qsTr("Nothing matches “%1”.").arg(historySearch.text.trim())
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Button {
                    anchors.right: parent.right
                    text: qsTr("Done")
                    onClicked: historySheet.close()
                }
            }
        }
    }

    // What one app's notifications do on this PC; the rule belongs to the app, whichever phone shows it.
    Loader {
        id: appSheetLoader
        parent: feed.Window.window ? feed.Window.window.contentItem : feed
        anchors.fill: parent
        z: item ? item.z : 0
        active: false
        function openFor(app, name) {
            active = true
            item.openFor(app, name)
        }
        sourceComponent: Sheet {
            id: appSheet
            objectName: "appRuleSheet"
            property string app
            property string appName
            property string rule: "show"
            cardWidth: 420
            onOpenedChanged: console.info("app rule sheet", opened ? "shown" : "closed")

            function openFor(app, name) {
                appSheet.app = app
                appSheet.appName = name
                appSheet.rule = feed.list.appRule(app)
                open()
            }

            Column {
                width: parent.width
                spacing: 16
                Txt {
                    width: parent.width
                    role: "headline"
                    wrapMode: Text.WordWrap
                    text: qsTr("%1 notifications").arg(appSheet.appName)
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
                Txt {
                    objectName: "appRuleExplanation"
                    width: parent.width
                    wrapMode: Text.WordWrap
                    muted: true
                    text: appSheet.rule === "hidden" ? qsTr("Hidden on this PC.")
                        : appSheet.rule === "quiet" ? qsTr("Shown in feed without pop-ups.")
                        : qsTr("Shown in feed and as desktop pop-ups.")
                }
                Button {
                    anchors.right: parent.right
                    text: qsTr("Done")
                    onClicked: appSheet.close()
                }
            }
        }
    }
}
