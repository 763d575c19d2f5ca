import QtQuick
import app.vellumtide

// One phone notification in the feed: the app's icon, a meta line (app, sub-text, age), title and text as
// plain characters, its picture, the replies sent from this PC, the app's action buttons with the copy-code
// and reply buttons, the inline reply field, a live update's chip, readout and bar, the bar of an app's group,
// and two quiet buttons at the top right (the app's options and Dismiss).
Item {
    id: row

    required property string deviceId
    required property string key
    required property string app
    required property string appName
    required property string title
    required property string text
    required property string sub
    required property double when
    required property string iconUrl
    required property string imageUrl
    required property var actions
    required property string replyAction
    required property string replyLabel
    required property var replies
    required property string otpCode
    required property var live
    required property bool ongoing
    required property int groupCount
    required property int groupIndex
    required property bool groupExpanded
    required property string groupSummary

    property var list: NotificationList
    property int clock: 0
    property bool canOpenApp: false
    property bool replying: false
    // The reply field is built the first time a reply begins, and kept for the row's life after that.
    property bool replyBegun: false
    property int chronoTick: 0

    signal optionsRequested()
    signal openAppRequested()
    signal imageClicked(string url)

    readonly property bool isGrouped: groupCount > 1
    readonly property bool isGroupLead: isGrouped && groupIndex === 0
    readonly property bool isGroupChild: isGrouped && groupIndex > 0
    readonly property bool gateOpen: canOpenApp && !replying
    // The app's buttons and the replies sent from this PC, as lists of records; anything else counts as none.
    readonly property var buttons: Array.isArray(actions) ? actions : []
    readonly property var sent: Array.isArray(replies) ? replies : []

    // Live updates: a record, or none for an ordinary notification.
    readonly property var liveData: live !== null && typeof live === "object" && !Array.isArray(live) ? live : null
    readonly property bool isLive: liveData !== null
    readonly property int liveMax: isLive && liveData.max > 0 ? liveData.max : 0
    readonly property int liveProgress: isLive && liveData.progress > 0 ? liveData.progress : 0
    readonly property bool liveIndeterminate: isLive && liveData.indeterminate === true
    readonly property bool hasProgress: isLive && (liveIndeterminate || liveMax > 0)
    readonly property var liveSegments: isLive && Array.isArray(liveData.segments) ? liveData.segments : []
    readonly property var livePoints: isLive && Array.isArray(liveData.points) ? liveData.points : []
    readonly property string liveBadgeText: {
        if (!isLive) return ""
        const chip = typeof liveData.chip === "string" ? liveData.chip.trim() : ""
        return chip !== "" ? chip : "LIVE"
    }
    readonly property string liveRightLabel: {
        if (!isLive) return ""
        if (liveData.chronometer === true) return chronoText()
        if (!liveIndeterminate && liveMax > 0) return percentText()
        return ""
    }
    readonly property bool windowVisible: Window.window !== null && Window.window.visibility !== Window.Hidden
                                          && Window.window.visibility !== Window.Minimized

    function roundHalfUp(v) { return Math.floor(v + 0.5) }

    function percentText() {
        const pct = Math.max(0, Math.min(100, roundHalfUp(liveProgress * 100 / liveMax)))
        return pct + "%"
    }

    function chronoText() {
        if (!isLive || liveData.chronometer !== true) return ""
        chronoTick
        const target = liveData.when > 0 ? liveData.when : when
        const now = Date.now()
        const diff = liveData.countdown === true ? Math.max(0, target - now) : Math.max(0, now - target)
        const total = Math.floor(diff / 1000)
        const hrs = Math.floor(total / 3600)
        const mins = Math.floor((total % 3600) / 60)
        const secs = total % 60
        const two = n => n < 10 ? "0" + n : "" + n
        return hrs > 0 ? hrs + ":" + two(mins) + ":" + two(secs) : mins + ":" + two(secs)
    }

    // How much of segment `index` is filled: the progress counted along the segments' lengths.
    function segmentFillFraction(index) { return liveBar.item ? liveBar.item.fillFraction(index) : 0 }

    function timeText() {
        clock
        const diff = Date.now() - when
        const minutes = Math.floor(diff / 60000 + 0.5)
        if (minutes < 1) return qsTr("now")
        if (minutes < 60) return qsTr("%n min", "", minutes)
        if (diff < 86400000) return new Date(when).toLocaleTimeString(Qt.locale(), Locale.ShortFormat)
        return new Date(when).toLocaleDateString(Qt.locale(), Locale.ShortFormat)
    }

    readonly property string metaText: {
        const parts = isLive ? [appName, sub] : [appName, sub, timeText()]
        return parts.filter(p => p !== "").join(" · ")
    }

    // A group's row comes to show a newer notification in place: a reply begun goes with the one it was for.
    onKeyChanged: {
        if (replyField.item) replyField.item.text = ""
        replying = false
    }
    onReplyingChanged: if (replying) replyBegun = true

    function send() {
        const field = replyField.item
        if (!field || field.text.trim() === "") return
        row.list.reply(row.deviceId, row.key, row.replyAction, field.text)
        field.text = ""
        row.replying = false
    }

    objectName: "notificationItem"
    implicitHeight: content.implicitHeight + 24
    activeFocusOnTab: gateOpen

    Accessible.role: canOpenApp ? Accessible.Button : Accessible.Grouping
    Accessible.name: [appName, title, text].filter(p => p !== "").join(", ")
    Accessible.description: canOpenApp ? qsTr("Open %1 in an app window").arg(appName) : ""
    Accessible.onPressAction: if (gateOpen) openAppRequested()

    Keys.onPressed: event => {
        if (!gateOpen) return
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            event.accepted = true
            row.openAppRequested()
        }
    }

    MouseArea {
        id: hover
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: row.gateOpen ? Qt.LeftButton : Qt.NoButton
        cursorShape: row.gateOpen ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: if (row.gateOpen) row.openAppRequested()
    }

    // The edges of the cards stacked behind a collapsed group's lead.
    Rectangle {
        visible: row.isGroupLead && !row.groupExpanded && row.groupCount > 2
        x: 16
        width: row.width - 32
        height: 10
        y: row.height - height + 5
        radius: Theme.radiusMd
        color: Theme.surfaceContainer
        border.width: 1
        border.color: Theme.outlineVariant
        opacity: 0.45
    }
    Rectangle {
        visible: row.isGroupLead && !row.groupExpanded
        x: 8
        width: row.width - 16
        height: 8
        y: row.height - height + 2
        radius: Theme.radiusMd
        color: Theme.surfaceContainerHigh
        border.width: 1
        border.color: Theme.outlineVariant
        opacity: 0.65
    }

    // A live update sits in a calm highlighted container.
    Rectangle {
        objectName: "liveHighlight"
        anchors.fill: parent
        visible: row.isLive
        radius: Theme.radiusMd
        color: Theme.inkstone ? Theme.alpha(Theme.surfaceContent, 0.03)
                              : Theme.alpha(Theme.primaryContainer, Theme.dark ? 0.24 : 0.36)
        border.width: 1
        border.color: Theme.inkstone ? Theme.outlineVariant : Theme.alpha(Theme.primary, Theme.dark ? 0.34 : 0.24)
    }

    Rectangle {
        anchors.fill: parent
        radius: Theme.radiusMd
        color: "transparent"
        border.width: 2
        border.color: Theme.primary
        visible: Theme.focusVisible(row)
    }

    // Joins the rows of an expanded group under the lead's icon.
    Rectangle {
        visible: row.isGroupChild
        x: 27
        y: 0
        width: 2
        height: row.height
        radius: 1
        color: Theme.outlineVariant
        opacity: 0.45
    }

    Item {
        id: iconBox
        x: row.isGroupChild ? 20 : 12
        y: 12
        width: row.isGroupChild ? 24 : 32
        height: width
        Image {
            id: iconImage
            objectName: "notificationIcon"
            anchors.fill: parent
            source: row.iconUrl
            sourceSize: Qt.size(64, 64)
            smooth: true
            mipmap: true
            asynchronous: true
            visible: status === Image.Ready
        }
        Avatar {
            anchors.fill: parent
            visible: iconImage.status !== Image.Ready
            name: row.appName
        }
    }

    Column {
        id: content
        x: 56
        y: 12
        width: Math.max(0, row.width - 56 - 84)
        spacing: 4

        NotificationMetaLine {
            width: parent.width
            live: row.isLive
            badgeText: row.liveBadgeText
            showCount: row.isGroupLead
            count: row.groupCount
            metaText: row.metaText
            rightLabel: row.liveRightLabel
        }
        Txt {
            objectName: "notificationTitle"
            visible: row.title !== ""
            width: parent.width
            role: "title"
            size: 14
            text: row.title
        }
        Txt {
            objectName: "notificationText"
            visible: row.text !== ""
            width: parent.width
            wrapMode: Text.Wrap
            maximumLineCount: 4
            role: "body"
            text: row.text
        }

        // The parts most rows lack are built only for the rows that have them: a feed lays out every row.
        Loader {
            id: liveBar
            active: row.hasProgress
            visible: active
            width: parent.width
            sourceComponent: NotificationLiveBar {
                live: row.isLive
                progress: row.liveProgress
                max: row.liveMax
                indeterminate: row.liveIndeterminate
                segments: row.liveSegments
                points: row.livePoints
            }
        }

        Loader {
            id: pictureBox
            active: row.imageUrl !== ""
            visible: pictureBox.item !== null && pictureBox.item.status === Image.Ready
            width: Math.min(content.width, 320)
            sourceComponent: RoundedImage {
                id: picture
                objectName: "notificationPicture"
                height: status === Image.Ready
                        ? Math.min(220, width * implicitImageHeight / Math.max(1, implicitImageWidth)) : 0
                source: row.imageUrl
                // Decoded no larger than twice the box it is drawn in: a phone's picture of any height costs the
                // same few hundred kilobytes per row.
                sourceSize: Qt.size(640, 440)
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: if (row.imageUrl !== "") row.imageClicked(row.imageUrl)
                }
            }
        }

        Loader {
            active: row.sent.length > 0
            visible: active
            width: content.width
            sourceComponent: NotificationSentReplies {
                sent: row.sent
            }
        }

        NotificationActions {
            visible: !row.replying && (row.otpCode !== "" || row.replyAction !== "" || row.buttons.length > 0)
            width: content.width
            otpCode: row.otpCode
            replyAction: row.replyAction
            replyLabel: row.replyLabel
            buttons: row.buttons
            onCopyRequested: row.list.copyCode(row.otpCode)
            onReplyRequested: {
                row.replying = true
                replyField.item.focusInput()
            }
            onActionRequested: id => row.list.runAction(row.deviceId, row.key, id)
        }

        Loader {
            id: replyField
            active: row.replyBegun
            visible: row.replying
            width: content.width
            sourceComponent: NotificationReplyField {
                title: row.title
                appName: row.appName
                onSubmitted: row.send()
                onDiscarded: row.replying = false
            }
        }

        Loader {
            objectName: "groupBar"
            active: row.isGroupLead
            visible: active
            width: content.width
            sourceComponent: Row {
                spacing: 8
                topPadding: 2
                Button {
                    objectName: "groupToggle"
                    variant: "tonal"
                    size: "sm"
                    iconPath: row.groupExpanded ? Icons.chevronUp : Icons.chevronDown
                    text: row.groupExpanded ? qsTr("Show less") : qsTr("+%1 more").arg(row.groupCount - 1)
                    onClicked: row.list.toggleGroup(row.app)
                }
                Button {
                    objectName: "groupClear"
                    variant: "text"
                    size: "sm"
                    iconPath: Icons.close
                    text: qsTr("Clear %1").arg(row.groupCount)
                    onClicked: row.list.dismissGroup(row.deviceId, row.app)
                }
            }
        }
    }

    readonly property bool quietButtonsLit: hover.containsMouse || optionsButton.activeFocus || dismissButton.activeFocus
    readonly property bool collapsedLead: isGroupLead && !groupExpanded

    IconButton {
        id: optionsButton
        objectName: "notificationOptions"
        y: 8
        x: dismissButton.visible ? dismissButton.x - width : row.width - 8 - width
        iconPath: Icons.more
        label: qsTr("Options for %1").arg(row.appName)
        opacity: row.quietButtonsLit || hovered ? 1 : 0.55
        Behavior on opacity { NumberAnimation { duration: Theme.fadeFast } }
        onClicked: row.optionsRequested()
    }
    IconButton {
        id: dismissButton
        objectName: "notificationDismiss"
        y: 8
        x: row.width - 8 - width
        visible: row.collapsedLead || !row.ongoing
        iconPath: Icons.close
        label: row.collapsedLead ? qsTr("Dismiss %1 notifications from %2").arg(row.groupCount).arg(row.appName)
                                  : qsTr("Dismiss")
        opacity: row.quietButtonsLit || hovered ? 1 : 0.55
        Behavior on opacity { NumberAnimation { duration: Theme.fadeFast } }
        onClicked: row.collapsedLead ? row.list.dismissGroup(row.deviceId, row.app) : row.list.dismiss(row.deviceId, row.key)
    }

    // The chronometer's once-a-second clock, running only while someone can see it.
    Timer {
        interval: 1000
        repeat: true
        running: row.isLive && row.liveData.chronometer === true && row.visible && row.windowVisible
        onTriggered: row.chronoTick += 1
    }
}
