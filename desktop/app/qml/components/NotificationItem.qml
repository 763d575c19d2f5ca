import QtQuick
import app.vellumtide

// One phone notification in the feed: the app's icon, a meta line (app, sub-text, age), title and text as
// plain characters, its picture, the replies sent from this PC, the app's action buttons with the copy-code
// and reply buttons, the inline reply field, a live update's chip, readout and bar, the bar of an app's group,
// and two quiet buttons at the top right (the app's options and Dismiss).
Item {
    id: item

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
    function segmentFillFraction(index) { return liveBar.fillFraction(index) }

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
        replyField.text = ""
        replying = false
    }

    function send() {
        if (replyField.text.trim() === "") return
        item.list.reply(item.deviceId, item.key, item.replyAction, replyField.text)
        replyField.text = ""
        item.replying = false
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
            item.openAppRequested()
        }
    }

    MouseArea {
        id: hover
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: item.gateOpen ? Qt.LeftButton : Qt.NoButton
        cursorShape: item.gateOpen ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: if (item.gateOpen) item.openAppRequested()
    }

    // The edges of the cards stacked behind a collapsed group's lead.
    Rectangle {
        visible: item.isGroupLead && !item.groupExpanded && item.groupCount > 2
        x: 16
        width: item.width - 32
        height: 10
        y: item.height - height + 5
        radius: Theme.radiusMd
        color: Theme.surfaceContainer
        border.width: 1
        border.color: Theme.outlineVariant
        opacity: 0.45
    }
    Rectangle {
        visible: item.isGroupLead && !item.groupExpanded
        x: 8
        width: item.width - 16
        height: 8
        y: item.height - height + 2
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
        visible: item.isLive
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
        visible: Theme.focusVisible(item)
    }

    // Joins the rows of an expanded group under the lead's icon.
    Rectangle {
        visible: item.isGroupChild
        x: 27
        y: 0
        width: 2
        height: item.height
        radius: 1
        color: Theme.outlineVariant
        opacity: 0.45
    }

    Item {
        id: iconBox
        x: item.isGroupChild ? 20 : 12
        y: 12
        width: item.isGroupChild ? 24 : 32
        height: width
        Image {
            id: iconImage
            objectName: "notificationIcon"
            anchors.fill: parent
            source: item.iconUrl
            sourceSize: Qt.size(64, 64)
            smooth: true
            mipmap: true
            asynchronous: true
            visible: status === Image.Ready
        }
        Avatar {
            anchors.fill: parent
            visible: iconImage.status !== Image.Ready
            name: item.appName
        }
    }

    Column {
        id: content
        x: 56
        y: 12
        width: Math.max(0, item.width - 56 - 84)
        spacing: 4

        NotificationMetaLine {
            width: parent.width
            live: item.isLive
            badgeText: item.liveBadgeText
            showCount: item.isGroupLead
            count: item.groupCount
            metaText: item.metaText
            rightLabel: item.liveRightLabel
        }
        Txt {
            objectName: "notificationTitle"
            visible: item.title !== ""
            width: parent.width
            role: "title"
            size: 14
            text: item.title
        }
        Txt {
            objectName: "notificationText"
            visible: item.text !== ""
            width: parent.width
            wrapMode: Text.Wrap
            maximumLineCount: 4
            role: "body"
            text: item.text
        }

        NotificationLiveBar {
            id: liveBar
            visible: item.hasProgress
            width: parent.width
            live: item.isLive
            progress: item.liveProgress
            max: item.liveMax
            indeterminate: item.liveIndeterminate
            segments: item.liveSegments
            points: item.livePoints
        }

        RoundedImage {
            id: picture
            objectName: "notificationPicture"
            width: Math.min(content.width, 320)
            height: status === Image.Ready
                    ? Math.min(220, width * implicitImageHeight / Math.max(1, implicitImageWidth)) : 0
            visible: item.imageUrl !== "" && status === Image.Ready
            source: item.imageUrl
            // Decoded no larger than twice the box it is drawn in: a phone's picture of any height costs the
            // same few hundred kilobytes per row.
            sourceSize: Qt.size(640, 440)
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: if (item.imageUrl !== "") item.imageClicked(item.imageUrl)
            }
        }

        NotificationSentReplies {
            visible: item.sent.length > 0
            width: content.width
            sent: item.sent
        }

        NotificationActions {
            visible: !item.replying && (item.otpCode !== "" || item.replyAction !== "" || item.buttons.length > 0)
            width: content.width
            otpCode: item.otpCode
            replyAction: item.replyAction
            replyLabel: item.replyLabel
            buttons: item.buttons
            onCopyRequested: item.list.copyCode(item.otpCode)
            onReplyRequested: {
                item.replying = true
                replyField.focusInput()
            }
            onActionRequested: id => item.list.runAction(item.deviceId, item.key, id)
        }

        NotificationReplyField {
            id: replyField
            visible: item.replying
            width: content.width
            title: item.title
            appName: item.appName
            onSubmitted: item.send()
            onDiscarded: item.replying = false
        }

        Row {
            objectName: "groupBar"
            visible: item.isGroupLead
            width: content.width
            spacing: 8
            topPadding: 2
            Button {
                objectName: "groupToggle"
                variant: "tonal"
                size: "sm"
                iconPath: item.groupExpanded ? Icons.chevronUp : Icons.chevronDown
                text: item.groupExpanded ? qsTr("Show less") : qsTr("+%1 more").arg(item.groupCount - 1)
                onClicked: item.list.toggleGroup(item.app)
            }
            Button {
                objectName: "groupClear"
                variant: "text"
                size: "sm"
                iconPath: Icons.close
                text: qsTr("Clear %1").arg(item.groupCount)
                onClicked: item.list.dismissGroup(item.deviceId, item.app)
            }
        }
    }

    readonly property bool quietButtonsLit: hover.containsMouse || optionsButton.activeFocus || dismissButton.activeFocus
    readonly property bool collapsedLead: isGroupLead && !groupExpanded

    IconButton {
        id: optionsButton
        objectName: "notificationOptions"
        y: 8
        x: dismissButton.visible ? dismissButton.x - width : item.width - 8 - width
        iconPath: Icons.more
        label: qsTr("Options for %1").arg(item.appName)
        opacity: item.quietButtonsLit || hovered ? 1 : 0.55
        Behavior on opacity { NumberAnimation { duration: Theme.fadeFast } }
        onClicked: item.optionsRequested()
    }
    IconButton {
        id: dismissButton
        objectName: "notificationDismiss"
        y: 8
        x: item.width - 8 - width
        visible: item.collapsedLead || !item.ongoing
        iconPath: Icons.close
        label: item.collapsedLead ? qsTr("Dismiss %1 notifications from %2").arg(item.groupCount).arg(item.appName)
                                  : qsTr("Dismiss")
        opacity: item.quietButtonsLit || hovered ? 1 : 0.55
        Behavior on opacity { NumberAnimation { duration: Theme.fadeFast } }
        onClicked: item.collapsedLead ? item.list.dismissGroup(item.deviceId, item.app) : item.list.dismiss(item.deviceId, item.key)
    }

    // The chronometer's once-a-second clock, running only while someone can see it.
    Timer {
        interval: 1000
        repeat: true
        running: item.isLive && item.liveData.chronometer === true && item.visible && item.windowVisible
        onTriggered: item.chronoTick += 1
    }
}
