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
    required property string actions
    required property string replyAction
    required property string replyLabel
    required property string replies
    required property string otpCode
    required property string live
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
    readonly property var buttons: {
        try { const v = JSON.parse(actions); return Array.isArray(v) ? v : [] } catch (e) { return [] }
    }
    readonly property var sent: {
        try { const v = JSON.parse(replies); return Array.isArray(v) ? v : [] } catch (e) { return [] }
    }

    // Live updates.
    readonly property var liveData: {
        if (live === "") return null
        try { const v = JSON.parse(live); return v !== null && typeof v === "object" ? v : null } catch (e) { return null }
    }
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
    function segmentFillFraction(index) {
        if (!isLive || liveSegments.length === 0) return 0
        let start = 0
        for (let i = 0; i < index; ++i) start += liveSegments[i].length > 0 ? liveSegments[i].length : 0
        const seg = liveSegments[index]
        const len = Math.max(1, seg !== undefined && seg.length > 0 ? seg.length : 1)
        return Math.max(0, Math.min(1, (liveProgress - start) / len))
    }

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
        input.text = ""
        replying = false
    }

    function send() {
        if (input.text.trim() === "") return
        item.list.reply(item.deviceId, item.key, item.replyAction, input.text)
        input.text = ""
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

        Item {
            width: parent.width
            height: Math.max(metaRow.implicitHeight, liveReadout.visible ? liveReadout.implicitHeight : 0)
            Row {
                id: metaRow
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6
                Rectangle {
                    id: livePill
                    objectName: "livePill"
                    visible: item.isLive
                    anchors.verticalCenter: parent.verticalCenter
                    height: 18
                    width: pillRow.implicitWidth + 12
                    radius: Theme.inkstone ? Theme.radiusSm : 9
                    color: Theme.inkstone ? "transparent" : Theme.primaryContainer
                    border.width: Theme.inkstone ? 1 : 0
                    border.color: Theme.primary
                    Row {
                        id: pillRow
                        anchors.centerIn: parent
                        spacing: 4
                        Rectangle {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 5
                            height: 5
                            radius: 2.5
                            color: Theme.inkstone ? Theme.primary : Theme.primaryContainerContent
                        }
                        Txt {
                            anchors.verticalCenter: parent.verticalCenter
                            role: "mono"
                            size: 10
                            weight: 700
                            color: Theme.inkstone ? Theme.primary : Theme.primaryContainerContent
                            text: item.liveBadgeText
                        }
                    }
                }
                Rectangle {
                    id: countBadge
                    visible: item.isGroupLead
                    anchors.verticalCenter: parent.verticalCenter
                    height: 18
                    width: countText.implicitWidth + 12
                    radius: Theme.inkstone ? Theme.radiusSm : 9
                    color: Theme.inkstone ? "transparent" : Theme.surfaceContainerHighest
                    border.width: Theme.inkstone ? 1 : 0
                    border.color: Theme.outlineVariant
                    Txt {
                        id: countText
                        anchors.centerIn: parent
                        role: "mono"
                        size: 10
                        weight: 600
                        color: Theme.surfaceContentVariant
                        text: String(item.groupCount)
                    }
                }
                Txt {
                    id: meta
                    objectName: "notificationMeta"
                    anchors.verticalCenter: parent.verticalCenter
                    role: "caption"
                    muted: true
                    width: Math.max(40, content.width - (livePill.visible ? livePill.width + 6 : 0)
                                        - (countBadge.visible ? countBadge.width + 6 : 0)
                                        - (liveReadout.visible ? liveReadout.width + 8 : 0))
                    text: item.metaText
                }
            }
            Txt {
                id: liveReadout
                objectName: "liveReadout"
                visible: item.liveRightLabel !== ""
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                role: "mono"
                size: 11
                weight: 600
                color: Theme.primary
                elide: Text.ElideNone
                text: item.liveRightLabel
            }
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

        // The live progress bar: one track, or the phone's coloured segments, with its milestone points.
        Item {
            id: liveBarBox
            objectName: "notificationProgress"
            visible: item.hasProgress
            width: parent.width
            height: 12
            readonly property color trackColor: Theme.alpha(Theme.surfaceContent, Theme.dark ? 0.16 : 0.12)
            Rectangle {
                id: smoothTrack
                visible: item.liveSegments.length === 0
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                height: 6
                radius: 3
                color: liveBarBox.trackColor
                Rectangle {
                    objectName: "liveFill"
                    height: parent.height
                    radius: 3
                    color: Theme.primary
                    x: item.isLive && item.liveIndeterminate ? Math.round(smoothTrack.width * 0.15) : 0
                    width: {
                        if (!item.isLive) return 0
                        if (item.liveIndeterminate) return Math.max(24, Math.round(smoothTrack.width * 0.35))
                        const ratio = Math.max(0, Math.min(1, item.liveProgress / Math.max(1, item.liveMax)))
                        return ratio > 0 ? Math.max(6, Math.round(smoothTrack.width * ratio)) : 0
                    }
                    Behavior on width {
                        enabled: !Theme.reduceMotion
                        NumberAnimation { duration: 180; easing.type: Easing.OutCubic }
                    }
                }
            }
            Row {
                id: segRow
                visible: item.liveSegments.length > 0
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                height: 6
                spacing: 3
                readonly property real totalLen: Math.max(1, item.liveSegments.reduce(
                                                               (a, s) => a + Math.max(1, s.length > 0 ? s.length : 1), 0))
                readonly property real availW: Math.max(10, width - 3 * Math.max(0, item.liveSegments.length - 1))
                Repeater {
                    model: item.liveSegments
                    delegate: Rectangle {
                        required property var modelData
                        required property int index
                        width: Math.max(6, Math.floor(segRow.availW * Math.max(1, modelData.length > 0 ? modelData.length : 1)
                                                      / segRow.totalLen))
                        height: 6
                        radius: 3
                        color: liveBarBox.trackColor
                        Rectangle {
                            height: parent.height
                            radius: 3
                            color: modelData.color ? modelData.color : Theme.primary
                            width: Math.round(parent.width * item.segmentFillFraction(index))
                            Behavior on width {
                                enabled: !Theme.reduceMotion
                                NumberAnimation { duration: 180; easing.type: Easing.OutCubic }
                            }
                        }
                    }
                }
            }
            Repeater {
                model: item.livePoints
                delegate: Rectangle {
                    required property var modelData
                    readonly property int position: modelData.position > 0 ? modelData.position : 0
                    readonly property real posRatio: Math.max(0, Math.min(1, position / Math.max(1, item.liveMax)))
                    readonly property bool reached: item.isLive && item.liveProgress >= position
                    readonly property color tint: modelData.color ? modelData.color : Theme.primary
                    width: 8
                    height: 8
                    radius: 4
                    anchors.verticalCenter: parent.verticalCenter
                    x: Math.round((liveBarBox.width - 8) * posRatio)
                    color: reached ? tint : Theme.surfaceContainerHighest
                    border.width: 1.5
                    border.color: tint
                }
            }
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

        // The replies sent from this PC, oldest first: dimmed while the phone has not confirmed them.
        Repeater {
            model: item.sent
            delegate: Row {
                required property var modelData
                objectName: "sentReply"
                width: content.width
                spacing: 6
                opacity: modelData.pending ? 0.55 : 1
                Behavior on opacity {
                    enabled: !Theme.reduceMotion
                    NumberAnimation { duration: Theme.fadeNormal }
                }
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 14
                    height: 14
                    path: modelData.pending ? Icons.send : Icons.check
                    color: Theme.primary
                }
                Txt {
                    width: parent.width - 20
                    role: "bodySmall"
                    muted: true
                    wrapMode: Text.Wrap
                    maximumLineCount: 3
                    text: modelData.pending ? qsTr("Sending: %1").arg(modelData.text) : qsTr("You: %1").arg(modelData.text)
                }
            }
        }

        Flow {
            objectName: "notificationActions"
            visible: !item.replying && (item.otpCode !== "" || item.replyAction !== "" || item.buttons.length > 0)
            width: content.width
            spacing: 6
            topPadding: 4
            Button {
                objectName: "copyCode"
                visible: item.otpCode !== ""
                variant: "tonal"
                size: "sm"
                iconPath: Icons.copy
                text: qsTr("Copy code")
                onClicked: item.list.copyCode(item.otpCode)
            }
            Button {
                objectName: "replyButton"
                visible: item.replyAction !== ""
                variant: "tonal"
                size: "sm"
                text: item.replyLabel !== "" ? item.replyLabel : qsTr("Reply")
                onClicked: {
                    item.replying = true
                    input.forceActiveFocus()
                }
            }
            Repeater {
                model: item.buttons
                delegate: Button {
                    required property var modelData
                    objectName: "notificationAction"
                    variant: "text"
                    size: "sm"
                    text: modelData.title
                    onClicked: item.list.runAction(item.deviceId, item.key, modelData.id)
                }
            }
        }

        Rectangle {
            id: replyField
            objectName: "replyField"
            visible: item.replying
            width: content.width
            height: 40
            radius: Theme.inkstone ? Theme.radiusSm : 20
            color: Theme.inkstone ? "transparent" : Theme.surfaceContainerHighest
            border.width: input.activeFocus ? 2 : 1
            border.color: input.activeFocus ? Theme.primary : Theme.outlineVariant
            TextInput {
                id: input
                objectName: "notificationReply"
                anchors.left: parent.left
                anchors.leftMargin: 16
                anchors.right: sendButton.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                font.family: Theme.fontUi
                font.pixelSize: 14
                color: Theme.surfaceContent
                selectionColor: Theme.primaryContainer
                selectedTextColor: Theme.primaryContainerContent
                clip: true
                selectByMouse: true
                Accessible.role: Accessible.EditableText
                Accessible.name: qsTr("Reply to %1").arg(item.title)
                Keys.onReturnPressed: item.send()
                Keys.onEnterPressed: item.send()
                Keys.onEscapePressed: {
                    input.text = ""
                    item.replying = false
                }
                Txt {
                    visible: input.text === ""
                    anchors.verticalCenter: parent.verticalCenter
                    role: "body"
                    muted: true
                    text: qsTr("Reply to %1").arg(item.title !== "" ? item.title : item.appName)
                }
            }
            IconButton {
                id: sendButton
                objectName: "notificationSend"
                anchors.right: parent.right
                anchors.rightMargin: 4
                anchors.verticalCenter: parent.verticalCenter
                iconPath: Icons.send
                label: qsTr("Send")
                enabled: input.text.trim() !== ""
                onClicked: item.send()
            }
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
