import QtQuick
import QtQuick.Window
import app.vellumtide
import "island"
import "island/IslandLogic.js" as Logic

// The floating island: a small always-on-top tool window at the top centre of the primary screen's work area
// that never takes focus and shows one live activity at a time (a call, a file transfer and its end banner,
// phone media, new phone notifications, sends waiting for a phone). It is hidden while nothing is going on.
// This file computes the activity, its texts and the placement; the capsule and its two views draw them.
Window {
    id: islandWin

    title: qsTr("Vellum Island")
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.WindowDoesNotAcceptFocus
    color: "transparent"
    width: 400
    height: 104
    minimumWidth: 400
    maximumWidth: 400
    minimumHeight: 104
    maximumHeight: 104
    x: placement.x
    y: placement.y
    visible: IslandPreferences.vellumIsland && hasActivity

    // Placement.
    readonly property int availW: Screen.desktopAvailableWidth > 0 ? Screen.desktopAvailableWidth : 1920
    property var workArea: Shell.workArea()
    readonly property int workAreaKey: Screen.desktopAvailableWidth * 100000 + Screen.desktopAvailableHeight
    readonly property real dpr: Screen.devicePixelRatio > 0 ? Screen.devicePixelRatio : 1
    readonly property var area: Logic.area(workArea, dpr, Screen.virtualX, Screen.virtualY, availW)
    readonly property real areaX: area.x
    readonly property real areaY: area.y
    readonly property real areaW: area.width
    readonly property var placement: Logic.placement(area, 400)
    onWorkAreaKeyChanged: workArea = Shell.workArea()

    // The chosen phone player.
    property string mediaDeviceId: ""
    property string mediaPlayerId: ""
    property string mediaApp: ""
    property string mediaTitle: ""
    property string mediaArtist: ""
    property string mediaArt: ""
    property bool mediaPlaying: false
    property bool mediaCanNext: true
    property bool mediaCanPrev: true
    property real mediaDuration: 0
    property real mediaPosition: 0

    // The tracked transfer and the end banner.
    property string activeTransferId: ""
    property string activeTransferTitle: ""
    property string finishedTransferTitle: ""
    property real activeTransferProgress: 0
    property real activeTransferRate: 0
    property bool transferJustFinished: false
    property bool transferFailed: false
    readonly property color transferEndColor: transferFailed ? "#F87171" : "#4ADE80"
    readonly property int lastActiveTransfers: TransferList.active
    onLastActiveTransfersChanged: activeTransfersChanged(lastActiveTransfers)
    // The active count the activity and its texts follow, taken only once the banner has been decided: read
    // straight from the list, the count's drop to 0 would briefly make the island idle (hidden, then shown
    // again with the banner, dropping in anew).
    property int shownActiveTransfers: 0

    // The notification toast.
    property bool notificationToastActive: false
    property int lastNotificationCount: -1

    readonly property bool hasMediaCandidate: mediaPlaying && mediaDeviceId !== "local" && mediaTitle !== ""
    readonly property var inputs: ({
        calls: IslandPreferences.vellumIslandCalls,
        transfers: IslandPreferences.vellumIslandTransfers,
        media: IslandPreferences.vellumIslandMedia,
        notifications: IslandPreferences.vellumIslandNotifications,
        callActive: PhoneCall.active,
        ringing: PhoneCall.ringing,
        held: PhoneCall.held,
        caller: PhoneCall.caller,
        number: PhoneCall.number,
        activeTransfers: shownActiveTransfers,
        waitingCount: TransferList.waitingCount,
        transferJustFinished: transferJustFinished,
        transferFailed: transferFailed,
        finishedTransferTitle: finishedTransferTitle,
        activeTransferTitle: activeTransferTitle,
        activeTransferProgress: activeTransferProgress,
        rateText: formatRate(activeTransferRate),
        hasMediaCandidate: hasMediaCandidate,
        mediaTitle: mediaTitle,
        mediaArtist: mediaArtist,
        mediaApp: mediaApp,
        toastActive: notificationToastActive,
        notificationCount: NotificationList.count,
        waitingDeviceName: waitingDeviceName()
    })
    readonly property string mode: Logic.mode(inputs)
    readonly property bool hasActivity: mode !== "idle"
    readonly property bool expanded: capsule.hovered
                                     || (IslandPreferences.vellumIslandCalls && PhoneCall.active && PhoneCall.ringing)
    readonly property real pillWidth: expanded ? 380 : 340
    readonly property real pillHeight: expanded ? 88 : 40
    readonly property string primaryLabel: Logic.primaryLabel(mode, inputs)
    readonly property string secondaryLabel: Logic.secondaryLabel(mode, inputs)

    function formatRate(bytesPerSec) {
        return Logic.formatRate(bytesPerSec, Qt.locale())
    }

    // The first phone's name for the waiting text; the device list joins the program with the shell.
    function waitingDeviceName() {
        if (typeof DeviceList === "undefined" || DeviceList.count <= 0)
            return ""
        return DeviceList.deviceNameAt(0)
    }

    // Native no-activate, tool and topmost styles where the system has them.
    function styleWindow() {
        if (typeof Shelf.styleShelfWindow === "function")
            Shelf.styleShelfWindow()
    }

    function recomputeMedia() {
        for (let i = 0; i < mediaRepeater.count; ++i) {
            const row = mediaRepeater.itemAt(i)
            if (!row || row.deviceId === "local" || !row.playing)
                continue
            mediaDeviceId = row.deviceId
            mediaPlayerId = row.playerId
            mediaApp = row.app
            mediaTitle = row.title
            mediaArtist = row.artist
            mediaArt = row.art
            mediaPlaying = row.playing
            mediaCanNext = row.canNext
            mediaCanPrev = row.canPrevious
            mediaDuration = row.duration
            mediaPosition = row.position
            return
        }
        mediaDeviceId = ""
        mediaPlayerId = ""
        mediaApp = ""
        mediaTitle = ""
        mediaArtist = ""
        mediaArt = ""
        mediaPlaying = false
    }

    function recomputeTransfer() {
        for (let i = 0; i < transferRepeater.count; ++i) {
            const row = transferRepeater.itemAt(i)
            if (!row)
                continue
            const s = row.status
            if (s === "running" || s === "waiting" || s === "requested" || s === "paused") {
                activeTransferId = row.transferId
                activeTransferTitle = row.title
                activeTransferProgress = Logic.clampProgress(row.progress)
                activeTransferRate = Logic.toNumber(row.rate)
                return
            }
        }
        if (transferJustFinished)
            return
        activeTransferId = ""
        activeTransferTitle = ""
        activeTransferProgress = 0
        activeTransferRate = 0
    }

    function noteTransferEnded(status, title) {
        if (status === "failed") {
            transferFailed = true
            finishedTransferTitle = title
        } else if (status === "done" && !transferFailed) {
            finishedTransferTitle = title
        }
    }

    // The end banner follows the active count: a new transfer ends a banner at once; the count reaching 0 shows
    // the banner when an end was noted (cancelled transfers note none).
    function activeTransfersChanged(count) {
        if (count > 0) {
            if (transferJustFinished) {
                transferDoneTimer.stop()
                transferJustFinished = false
                transferFailed = false
                finishedTransferTitle = ""
            }
        } else if (finishedTransferTitle !== "") {
            transferJustFinished = true
            transferDoneTimer.restart()
        }
        shownActiveTransfers = count
    }

    function notificationCountChanged(cur) {
        if (cur > lastNotificationCount && IslandPreferences.vellumIslandNotifications) {
            notificationToastActive = true
            notificationToastTimer.restart()
        } else if (cur === 0) {
            notificationToastActive = false
        }
        lastNotificationCount = cur
    }

    Timer {
        id: notificationToastTimer
        interval: 4200
        onTriggered: islandWin.notificationToastActive = false
    }

    Timer {
        id: transferDoneTimer
        objectName: "transferDoneTimer"
        interval: 3200
        onTriggered: {
            islandWin.transferJustFinished = false
            islandWin.transferFailed = false
            islandWin.finishedTransferTitle = ""
        }
    }

    Connections {
        target: NotificationList
        function onCountChanged() {
            islandWin.notificationCountChanged(NotificationList.count)
        }
    }

    Connections {
        target: IslandPreferences
        function onVellumIslandChanged() {
            if (IslandPreferences.vellumIsland)
                Qt.callLater(islandWin.styleWindow)
        }
    }

    onVisibleChanged: {
        if (!visible)
            return
        Qt.callLater(styleWindow)
        if (!Theme.reduceMotion)
            capsule.dropIn()
    }

    Component.onCompleted: {
        lastNotificationCount = NotificationList.count
        shownActiveTransfers = TransferList.active
        Qt.callLater(() => {
            recomputeMedia()
            recomputeTransfer()
            styleWindow()
        })
    }

    Item {
        id: root
        anchors.fill: parent

        // One invisible item per row, only to hear each row's values change.
        Repeater {
            id: mediaRepeater
            model: IslandPreferences.vellumIsland ? MediaList : null
            delegate: Item {
                required property int index
                required property string deviceId
                required property string playerId
                required property string app
                required property string title
                required property string artist
                required property string art
                required property bool playing
                required property bool canPlay
                required property bool canPause
                required property bool canNext
                required property bool canPrevious
                required property real duration
                required property real position
                visible: false
                onPlayingChanged: islandWin.recomputeMedia()
                onTitleChanged: islandWin.recomputeMedia()
                onArtistChanged: islandWin.recomputeMedia()
                onArtChanged: islandWin.recomputeMedia()
                onDeviceIdChanged: islandWin.recomputeMedia()
                onPositionChanged: islandWin.recomputeMedia()
                onDurationChanged: islandWin.recomputeMedia()
                onCanPlayChanged: islandWin.recomputeMedia()
                onCanPauseChanged: islandWin.recomputeMedia()
                onCanNextChanged: islandWin.recomputeMedia()
                onCanPreviousChanged: islandWin.recomputeMedia()
            }
            onItemAdded: islandWin.recomputeMedia()
            onItemRemoved: islandWin.recomputeMedia()
        }

        Repeater {
            id: transferRepeater
            model: IslandPreferences.vellumIsland ? TransferList : null
            delegate: Item {
                required property int index
                required property string transferId
                required property string title
                required property string status
                required property real progress
                required property real rate
                required property bool incoming
                property bool created: false
                visible: false
                onStatusChanged: {
                    if (created)
                        islandWin.noteTransferEnded(status, title)
                    islandWin.recomputeTransfer()
                }
                onProgressChanged: islandWin.recomputeTransfer()
                onRateChanged: islandWin.recomputeTransfer()
                onTitleChanged: islandWin.recomputeTransfer()
                Component.onCompleted: created = true
            }
            onItemAdded: islandWin.recomputeTransfer()
            onItemRemoved: islandWin.recomputeTransfer()
        }

        Capsule {
            id: capsule
            win: islandWin
        }
    }
}
