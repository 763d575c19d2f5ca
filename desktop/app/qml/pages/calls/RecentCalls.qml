import QtQuick
import app.vellumtide

// The recent calls tab: a spinner while the first page loads, a notice when the log is off, not allowed or
// unreachable, else the list, newest first, which asks the phone for the page before its oldest call when it
// is scrolled to its end.
Item {
    id: recent
    required property Item host

    visible: host.tab === "recent"
    Spinner {
        anchors.centerIn: parent
        visible: PhoneCall.logStatus === "loading" && recent.host.callLog.length === 0
    }
    Column {
        anchors.centerIn: parent
        width: parent.width - 40
        spacing: 10
        visible: recent.host.callLog.length === 0 && PhoneCall.logStatus !== "loading" && PhoneCall.logStatus !== "ready"
        Icon { anchors.horizontalCenter: parent.horizontalCenter; width: 32; height: 32; stroke: 1.5; path: Icons.call; color: Theme.surfaceContentVariant }
        Txt {
            width: parent.width
            role: "title"
            size: 15
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            text: PhoneCall.logStatus === "off" ? qsTr("Calls are off for %1").arg(recent.host.deviceName)
                : PhoneCall.logStatus === "unsupported" ? qsTr("Allow call log on %1").arg(recent.host.deviceName)
                : PhoneCall.logStatus === "offline" ? qsTr("%1 isn't connected").arg(recent.host.deviceName)
                : qsTr("Couldn't load recent calls")
        }
        Txt {
            width: parent.width
            role: "bodySmall"
            muted: true
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            text: PhoneCall.logStatus === "off" ? qsTr("Enable Calls in Settings.")
                : PhoneCall.logStatus === "unsupported" ? qsTr("Grant call log permission on %1.").arg(recent.host.deviceName)
                : PhoneCall.logStatus === "offline" ? qsTr("Connect %1 to view recent calls.").arg(recent.host.deviceName)
                : qsTr("Unable to load call log.")
        }
        Button {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: PhoneCall.logStatus === "failed"
            variant: "tonal"
            size: "sm"
            text: qsTr("Try again")
            onClicked: PhoneCall.refresh()
        }
    }
    ListView {
        id: recentList
        objectName: "recentList"
        anchors.fill: parent
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        visible: recent.host.callLog.length > 0 || PhoneCall.logStatus === "ready"
        // Set by hand, not bound: a new list (an older page added, a refresh) keeps the call at the
        // top where it was instead of jumping back to the newest.
        model: []
        Component.onCompleted: model = recent.host.shownCalls
        Connections {
            target: recent.host
            function onShownCallsChanged() { recentList.keepPlace(recent.host.shownCalls) }
        }
        function keepPlace(rows) {
            const top = count > 0 && !atYBeginning ? indexAt(0, contentY + 1) : -1
            const topItem = top >= 0 ? itemAtIndex(top) : null
            const offset = topItem ? contentY - topItem.y : 0
            model = rows
            if (top > 0 && top < rows.length) {
                positionViewAtIndex(top, ListView.Beginning)
                contentY += offset
            }
        }
        delegate: CallRow {
            required property var modelData
            required property int index
            host: recent.host
            width: recentList.width
            entry: modelData
            previous: index > 0 ? recent.host.shownCalls[index - 1] : null
        }
        footer: Item {
            width: recentList.width
            height: PhoneCall.loadingOlder ? 44 : 0
            Spinner { anchors.centerIn: parent; visible: PhoneCall.loadingOlder }
        }
        signal olderAsked()
        function askOlderAtEnd() {
            if (!atYEnd || !PhoneCall.moreLog || PhoneCall.loadingOlder || count === 0) return
            olderAsked()
            PhoneCall.loadOlder()
        }
        onAtYEndChanged: askOlderAtEnd()
        // The user's own move is their retry of an older page that failed.
        onMovementStarted: PhoneCall.retryOlder()
        // Home and End jump to the newest and the oldest call held, a move of the user's as well; at
        // the oldest end the page before it is asked for.
        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_End) {
                PhoneCall.retryOlder()
                positionViewAtEnd()
                // Already at the end, the view does not move: the ask is made here.
                Qt.callLater(askOlderAtEnd)
                event.accepted = true
            } else if (event.key === Qt.Key_Home) {
                positionViewAtBeginning()
                event.accepted = true
            }
        }
        // The end flag can stay set while a page's rows come in under a view that the wheel still moves,
        // and then never changes again: a move or a new height at the end asks as well.
        onContentYChanged: if (atYEnd) Qt.callLater(askOlderAtEnd)
        onContentHeightChanged: if (atYEnd) Qt.callLater(askOlderAtEnd)
        // Reaching the end while a page is still loading asks nothing; once it has been answered, a
        // view still at the end (wheel input outrunning the page, a page that adds no shown rows) must
        // ask again, or it stays there with older calls never fetched. The count of answers moves even
        // when a page came back before the loading mark ever showed.
        Connections {
            target: PhoneCall
            function onOlderAnsweredChanged() { Qt.callLater(recentList.askOlderAtEnd) }
            function onMoreLogChanged() { if (PhoneCall.moreLog) Qt.callLater(recentList.askOlderAtEnd) }
        }
        Txt {
            anchors.centerIn: parent
            muted: true
            visible: PhoneCall.logStatus === "ready" && recent.host.shownCalls.length === 0
            text: recent.host.query !== "" ? qsTr("No calls match.") : qsTr("No recent calls.")
        }
    }
}
