import QtQuick
import app.vellumtide
import "PhoneShape.js" as PhoneShape

// The home of one paired device: the hero card (name, battery, connection), the quick actions, the send queue
// and transfers cards, and a details column with the media, call and webcam cards and the phone controls.
// The values are the device's row of `DeviceList`, handed in by the page's repeater.
Item {
    id: home

    required property int index
    required property string deviceId
    required property string name
    required property string rawName
    required property bool hasNickname
    required property string kind
    required property string os
    required property string osVersion
    required property string model
    required property bool online
    required property string path
    required property int rttMs
    required property int battery
    required property bool charging
    required property int batteryFullIn
    required property int cellBars
    required property string cellType
    required property int wifiBars
    required property string accent
    required property var screen
    required property double lastSeen
    required property bool reconnect

    property var bridge: AppController
    property var deviceActions: Devices
    property var homeActions: Home
    property var localsend: LocalSend
    property var doctor: Doctor
    property var transfers: TransferList
    // The page's send-queue rows and how many of them wait or are being sent.
    property var queue: null
    property int queueWaiting: 0
    // The window is being resized: animations hold still.
    property bool resizing: false
    // The page's scrolling view: the notification feed makes its rows as they come into it.
    property Flickable view: null
    property bool wide: width >= 760

    signal sendFilesRequested()
    signal sendFolderRequested()
    signal timelineRequested()
    signal nicknameRequested(string deviceId, string name, string rawName)
    // The mirror tile's corner: pick one of the phone's apps to open in a window of its own.
    signal appsRequested(string deviceId, string name)
    signal clipboardHistoryRequested()
    // Nearby LocalSend devices as the page reads them, and the ask to pick files for one.
    property var localsendPeers: []
    signal localsendSendRequested(string peerId)

    // The connection chip: how the device is reached, or since when it is away. A connecting device counts
    // as away. The time in the online texts shows only once it is measured.
    readonly property string connectionText: {
        const ms = rttMs >= 1 ? qsTr(" · %1 ms").arg(rttMs) : ""
        if (online) {
            if (path === "relay")
                return qsTr("Away") + ms
            if (path === "usb")
                return qsTr("USB") + ms
            if (wifiBars < 0 && cellBars >= 0)
                return (cellType !== "" ? cellType : qsTr("Cellular")) + ms
            return qsTr("Wi‑Fi") + ms
        }
        if (!reconnect)
            return qsTr("Not reconnecting")
        if (lastSeen > 0)
            return qsTr("Offline · %1").arg(relativeTime(lastSeen, minuteTick))
        return qsTr("Offline")
    }
    readonly property string connectionIcon: {
        if (!online)
            return Icons.unlink
        if (path === "relay")
            return Icons.globe
        if (path === "usb")
            return Icons.usb
        return wifiBars < 0 && cellBars >= 0 ? Icons.signal : Icons.wifi
    }
    // Moves the away time on while it shows.
    property int minuteTick: 0
    Timer {
        interval: 30000
        repeat: true
        running: home.visible && !home.online && home.lastSeen > 0
        onTriggered: home.minuteTick++
    }
    // See PhoneShape.relativeTime; `tick` only makes a binding read it again.
    function relativeTime(unixSeconds, tick) { return PhoneShape.relativeTime(unixSeconds) }
    // The name's nominal size by its length in UTF-16 units: long names start smaller before they shrink to fit.
    function nameSize(text) {
        const length = String(text || "").length
        return length <= 10 ? 25 : (length <= 14 ? 22 : 20)
    }
    readonly property string batteryText: {
        if (battery < 0)
            return ""
        if (!charging)
            return qsTr("%1%").arg(battery)
        const eta = PhoneShape.formatChargeEta(batteryFullIn)
        return eta !== "" ? qsTr("%1% · %2").arg(battery).arg(eta) : qsTr("%1% · Charging").arg(battery)
    }
    // The phone's screen outline; null when it sent none.
    readonly property var screenData: screen !== null && typeof screen === "object" ? screen : null
    // Find phone rings until pressed again; the phone itself stops after a minute, and so does this flag.
    property bool ringing: false
    Timer {
        id: ringTimeout
        interval: 60000
        onTriggered: home.ringing = false
    }
    // The phone stops by itself after a minute: the timeout only clears the flag, it sends nothing.
    function toggleRinging() {
        ringing = !ringing
        if (ringing)
            ringTimeout.restart()
        deviceActions.ring(deviceId, ringing)
    }
    readonly property bool canAnimateHero: !Theme.reduceMotion && !resizing && visible && Qt.application.state === Qt.ApplicationActive
    // Read again whenever the phone's capabilities or this PC's feature switches for it change.
    function feature(key) {
        const caps = bridge.capsRevision
        const rev = deviceActions.togglesRevision
        return typeof deviceActions.featureState === "function" ? deviceActions.featureState(deviceId, key) : ({})
    }

    // Files go now when sending is available, or wait in the queue while the phone is away, unless this PC or the
    // phone can't send files at all.
    readonly property bool canReceive: {
        const f = feature("files.send")
        const state = f && typeof f.state === "string" ? f.state : ""
        return state === "available" || (!online && state !== "locked" && state !== "unsupported")
    }

    // The phone's media volume as its toggle report gives it; 65 until it reports one.
    readonly property int phoneVolume: {
        const rev = bridge.phoneTogglesRevision
        const state = rev >= 0 && typeof deviceActions.phoneToggles === "function" ? deviceActions.phoneToggles(deviceId) : null
        return state !== null && typeof state === "object" && typeof state.volume === "number" ? state.volume : 65
    }

    implicitHeight: layout.height

    Flow {
        id: layout
        width: parent.width
        spacing: 16

        Column {
            id: mainColumn
            width: home.wide ? Math.floor((layout.width - 16) * 0.62) : layout.width
            spacing: 16

            HeroCard {
                host: home
            }

            QuickActions {
                width: parent.width
                host: home
            }

            SendQueueCard {
                width: parent.width
                queue: home.queue
                waiting: home.queueWaiting
                resizing: home.resizing
                fallbackName: home.name
                list: home.transfers
            }
            TransfersCard {
                width: parent.width
                resizing: home.resizing
                list: home.transfers
                onTimelineRequested: home.timelineRequested()
            }
            // Made only while it shows, as the cards around it that have nothing to show make no rows either.
            Loader {
                width: parent.width
                active: home.localsend.localsendEnabled === true && home.localsendPeers.length > 0
                visible: active
                sourceComponent: LocalSendCard {
                    peers: home.localsendPeers
                    localsend: home.localsend
                    onSendRequested: id => home.localsendSendRequested(id)
                }
            }
            NotificationFeedCard {
                width: parent.width
                deviceId: home.deviceId
                deviceName: home.name
                online: home.online
                lastSeen: home.lastSeen
                view: home.view
                featureState: home.feature("notifications.mirror")
                appWindowsState: home.feature("mirroring.app_windows")
                resizing: home.resizing
            }
        }

        Column {
            id: details
            width: home.wide ? layout.width - mainColumn.width - 16 : layout.width
            spacing: 16

            // The call in progress on this phone, made while there is one; the call object follows the phone on
            // screen.
            Loader {
                width: parent.width
                active: PhoneCall.active && PhoneCall.device === home.deviceId
                visible: active
                sourceComponent: CallCard {}
            }
            Binding {
                target: PhoneCall
                property: "device"
                value: home.deviceId
                when: home.visible
                restoreMode: Binding.RestoreNone
            }

            // The rest of the column comes a moment after the page's first picture: the main column's cards show
            // at once, and these follow in the next frames without holding it up.
            Loader {
                objectName: "deviceDetails"
                width: parent.width
                asynchronous: true
                sourceComponent: DeviceDetails {
                    host: home
                }
            }
        }
    }
}
