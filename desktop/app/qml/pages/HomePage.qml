import QtQuick
import app.vellumtide
import "home/PhoneShape.js" as PhoneShape
import "home/SendQueueSync.js" as SendQueueSync

// The main window's default page: the selected phone at a glance (its home), chips to pick another when more
// than one is paired, and with no phone a card that leads to pairing. Files dropped anywhere on the page are
// sent to the phone shown.
Item {
    id: page

    // Set by the main window when the page is loaded.
    property bool active: false
    property var devices: DeviceList
    property var transfers: TransferList
    property var bridge: AppController
    property var localsend: LocalSend
    property var guide: Guide
    property var deviceActions: Devices
    property var homeActions: Home
    readonly property int current: devices.count > 0 ? Math.min(Math.max(bridge.currentDevice || 0, 0), devices.count - 1) : -1
    readonly property string currentId: current >= 0 ? roleAt(current, "deviceId") : ""
    readonly property string currentName: current >= 0 ? roleAt(current, "name") : ""
    // Whether the phone shown takes files now or queues them for later: written by its home while one is
    // shown, false otherwise. Files can be dropped on the page only then.
    property bool currentCanReceive: false
    // For the program's log (tests wait on it): each phone's answer once, and again when it changes.
    property string dropsLine: ""
    function noteCanReceive() {
        const home = current >= 0 && current < homes.count ? homes.itemAt(current) : null
        currentCanReceive = home !== null && home.visible && home.canReceive
        const line = currentName + ": " + currentCanReceive
        if (home !== null && home.visible && line !== dropsLine) {
            dropsLine = line
            console.info("home page takes drops for", line)
        }
    }
    onCurrentChanged: noteCanReceive()
    // The queue as the cards show it, edited in place so that its rows keep their delegates while progress
    // comes in; entries being sent with a live transfer are shown under Transfers instead.
    readonly property ListModel sendQueueModel: ListModel {}
    property int sendQueueWaiting: 0
    function syncSendQueue() {
        sendQueueWaiting = SendQueueSync.apply(sendQueueModel, SendQueueSync.rowsFrom(transfers.sendQueue))
    }
    Connections {
        target: page.transfers
        ignoreUnknownSignals: true
        function onSendQueueChanged() { page.syncSendQueue() }
    }
    onTransfersChanged: syncSendQueue()

    // While the window is being resized the sections hold their animations still.
    readonly property bool resizing: Window.window !== null && Window.window.resizing === true

    // Nearby LocalSend devices (none while LocalSend is off) and the picker of files for one of them.
    readonly property var localsendPeers: localsend.localsendEnabled ? localsend.localsendPeers || [] : []
    function sendToLocalsend(id, urls) {
        if (id !== "" && urls.length > 0)
            transfers.send(id, urls.map(u => String(u)))
    }
    function pickLocalsendFiles(id) {
        const picker = filePickers().localsend
        picker.targetDeviceId = id
        picker.open()
    }

    // The file and folder pickers, made when one is first asked for: the dialogs module they come from is large,
    // and most visits to the page pick nothing. They go with the page.
    Loader {
        id: pickerLoader
        active: false
    }
    function filePickers() {
        if (!pickerLoader.active) {
            pickerLoader.setSource("home/HomePickers.qml", { page: page })
            pickerLoader.active = true
        }
        return pickerLoader.item
    }

    // Pickers open in the user's home folder, not in the folder the program was started from.
    readonly property url homeFolder: Shell.homeFolderUrl()

    // The user asked to pair a new device.
    signal pairRequested()

    // The Hive invitation follows the What's new banner; while it shows, the theme's comb clock runs for its sample.
    readonly property bool hiveInviteShown: WalkthroughPreferences.walkthroughCompleted && WalkthroughPreferences.whatsNewDismissed
                                            && !WalkthroughPreferences.hiveInviteDismissed && !Theme.hive
    Binding {
        target: Theme
        property: "combPreviewShown"
        value: page.hiveInviteShown
        restoreMode: Binding.RestoreValue
    }
    onHiveInviteShownChanged: console.info("home banners:", hiveInviteShown ? "hive invitation" : "-")

    // The digest of exactly the phone on screen is kept fresh while the page shows, and of none otherwise.
    readonly property string watchedId: visible ? currentId : ""
    function watchSummary(id) {
        if (typeof homeActions.watchHomeSummary === "function")
            homeActions.watchHomeSummary(id)
    }
    onWatchedIdChanged: watchSummary(watchedId)
    Component.onCompleted: {
        syncSendQueue()
        watchSummary(watchedId)
        logShown()
    }
    Component.onDestruction: watchSummary("")

    // Path text for the phone picture (see PhoneShape.js), and the time to a full battery.
    function roundedRectSvg(x, y, w, h, tl, tr, br, bl) { return PhoneShape.roundedRectSvg(x, y, w, h, tl, tr, br, bl) }
    function scaleSvgPath(d, w, h, ox, oy) { return PhoneShape.scaleSvgPath(d, w, h, ox, oy) }
    function cutoutsToSvgPath(cutouts, w, h, ox, oy) { return PhoneShape.cutoutsToSvgPath(cutouts, w, h, ox, oy) }
    function formatChargeEta(minutes) { return PhoneShape.formatChargeEta(minutes) }
    function relativeTime(unixSeconds) { return PhoneShape.relativeTime(unixSeconds) }

    // Which phone the page shows, for the program's log (tests wait on it).
    readonly property string shownLine: currentName + "\n" + devices.count
    function logShown() { console.info("home shows:", currentName === "" ? "-" : currentName, "of", devices.count) }
    onShownLineChanged: logShown()

    // A row's id or name through the list's lookups (a plain ListModel stands in for it in tests).
    function roleAt(row, role) {
        const count = devices.count
        if (typeof devices.deviceIdAt === "function")
            return role === "deviceId" ? devices.deviceIdAt(row) : devices.deviceNameAt(row)
        const item = devices.get(row)
        return item ? item[role] : ""
    }

    // What a drop on the page does: files go to the phone shown; true when taken.
    function dropped(hasUrls, urls) {
        if (!hasUrls || currentId === "" || !currentCanReceive)
            return false
        // The items are read from the source once, as the drop lands; one too slow to answer gives none.
        const taken = transfers.sendDropped(currentId, urls)
        console.info("drop taken on the home page:", taken, "items")
        return true
    }

    function sendUrls(urls) {
        if (currentId === "" || urls.length === 0)
            return
        transfers.send(currentId, urls.map(u => String(u)))
    }

    DropArea {
        id: drop
        objectName: "homeDropArea"
        anchors.fill: parent
        enabled: page.currentId !== "" && page.currentCanReceive
        onEntered: drag => drag.accepted = drag.hasUrls
        onContainsDragChanged: console.info("drag over the home page:", containsDrag)
        onDropped: event => {
            // Always a copy, whatever the source proposes: Shift asks for a hand-off here, never a move.
            if (page.dropped(event.hasUrls, event.urls))
                event.accept(Qt.CopyAction)
        }
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: width
        contentHeight: content.height + 2 * Theme.contentPadding
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: content
            // At most 1680 px wide, centred on a wide window.
            width: Math.min(1680, flick.width - 2 * Theme.contentPadding)
            x: Math.round((flick.width - width) / 2)
            y: Theme.contentPadding
            spacing: Theme.gutter

            // What came new since setup, once; then the new theme, once, unless it is already in use.
            // Each banner is made only while it shows.
            Loader {
                width: parent.width
                active: WalkthroughPreferences.walkthroughCompleted && !WalkthroughPreferences.whatsNewDismissed
                visible: active
                sourceComponent: HomeBanner {
                    objectName: "whatsNewCard"
                    padding: 16
                    title: qsTr("New: Features guide")
                    body: qsTr("See what each feature needs and where to find it.")
                    Button {
                        objectName: "whatsNewDismiss"
                        variant: "text"
                        size: "sm"
                        text: qsTr("Dismiss")
                        onClicked: WalkthroughPreferences.whatsNewDismissed = true
                    }
                    Button {
                        objectName: "whatsNewOpenGuide"
                        variant: "tonal"
                        size: "sm"
                        text: qsTr("Open features guide")
                        iconPath: Icons.book
                        onClicked: {
                            WalkthroughPreferences.whatsNewDismissed = true
                            page.bridge.currentPage = "guide"
                        }
                    }
                }
            }
            // Made only while it shows, as the honeycomb sample is a shader of its own.
            Loader {
                width: parent.width
                active: page.hiveInviteShown
                visible: active
                sourceComponent: HomeBanner {
                    id: hiveInvite
                    objectName: "hiveInvite"
                    padding: 14
                    title: qsTr("Try Hive, the new theme")
                    body: qsTr("Honey on charcoal or warm wax, with a living honeycomb behind the app. Change it any time in Settings › Appearance.")
                    sample: Rectangle {
                        width: 56
                        height: 56
                        radius: 14
                        clip: true
                        color: Theme.dark ? "#121214" : "#FFF8F3"
                        border.width: 1
                        border.color: Theme.dark ? Qt.rgba(1.0, 0.73, 0.37, 0.24) : Qt.rgba(0.54, 0.32, 0.0, 0.20)
                        HiveBackdrop {
                            anchors.fill: parent
                            corner: 14
                            ownClock: false
                            time: Theme.combTime
                            growIn: false
                            animate: !Theme.reduceMotion && !Appearance.powerSaver
                            cell: 9
                            frameMs: Theme.comb.frameMs
                            breathSeconds: Theme.comb.breathSeconds
                            pulseSeconds: Theme.comb.pulseSeconds
                            lineColor: Theme.dark ? Qt.rgba(1.0, 0.73, 0.37, 0.28) : Qt.rgba(0.54, 0.32, 0.0, 0.16)
                            glowColor: Theme.dark ? Qt.rgba(1.0, 0.62, 0.18, 0.70) : Qt.rgba(1.0, 0.72, 0.37, 0.75)
                            origin: Qt.point(width / 2, height / 2)
                        }
                        Icon {
                            anchors.centerIn: parent
                            width: 22
                            height: 22
                            path: Icons.mark
                            stroke: 2.2
                            color: Theme.dark ? "#FFB95F" : "#8A5100"
                        }
                    }
                    Button {
                        objectName: "hiveNotNow"
                        variant: "text"
                        size: "sm"
                        text: qsTr("Not now")
                        onClicked: WalkthroughPreferences.hiveInviteDismissed = true
                    }
                    Button {
                        objectName: "hiveTry"
                        variant: "tonal"
                        size: "sm"
                        text: qsTr("Try Hive")
                        iconPath: Icons.sparkle
                        onClicked: {
                            WalkthroughPreferences.hiveInviteDismissed = true
                            Preferences.theme = "hive"
                        }
                    }
                }
            }

            // No phone yet: the way to pair one, and what is still moving.
            Loader {
                width: parent.width
                active: page.devices.count === 0
                visible: active
                sourceComponent: HomeBanner {
                    objectName: "noPhoneCard"
                    padding: 20
                    title: qsTr("No phone paired yet")
                    body: qsTr("Pair your Android phone over Wi-Fi or USB.")
                    Button {
                        objectName: "featuresGuideButton"
                        variant: "text"
                        size: "sm"
                        text: qsTr("Features guide")
                        iconPath: Icons.book
                        onClicked: page.bridge.currentPage = "guide"
                    }
                    Button {
                        objectName: "setupWalkthroughButton"
                        variant: "tonal"
                        size: "sm"
                        text: qsTr("Setup walkthrough")
                        iconPath: Icons.compass
                        onClicked: WalkthroughPreferences.restartWalkthrough()
                    }
                    Button {
                        objectName: "pairButton"
                        size: "sm"
                        text: qsTr("Pair a phone")
                        iconPath: Icons.plus
                        onClicked: page.pairRequested()
                    }
                }
            }
            SendQueueCard {
                // With a phone its home shows the queue; this card then makes no rows at all.
                shown: page.devices.count === 0
                width: parent.width
                queue: shown ? page.sendQueueModel : null
                waiting: page.sendQueueWaiting
                resizing: page.resizing
                list: page.transfers
            }
            // Made only while it shows: with a phone its home has the transfers.
            Loader {
                width: parent.width
                active: page.devices.count === 0 && page.transfers.count > 0
                visible: active
                sourceComponent: TransfersCard {
                    width: parent.width
                    resizing: page.resizing
                    list: page.transfers
                    onTimelineRequested: page.bridge.currentPage = "timeline"
                }
            }

            // LocalSend devices nearby, while LocalSend is on; on a phone's home below its transfers instead.
            // Made only while it shows.
            Loader {
                width: parent.width
                active: page.devices.count === 0 && page.localsend.localsendEnabled === true && page.localsendPeers.length > 0
                visible: active
                sourceComponent: LocalSendCard {
                    width: parent.width
                    peers: page.localsendPeers
                    localsend: page.localsend
                    onSendRequested: id => page.pickLocalsendFiles(id)
                }
            }

            // One chip per phone when there is more than one.
            Flow {
                objectName: "deviceChips"
                visible: page.devices.count > 1
                width: parent.width
                spacing: 8
                Repeater {
                    model: page.devices
                    delegate: Chip {
                        objectName: "deviceChip"
                        required property int index
                        required property string name
                        required property string kind
                        text: name
                        iconPath: kind === "phone" || kind === "tablet" ? Icons.phone : Icons.laptop
                        interactive: true
                        selected: index === page.current
                        onClicked: page.bridge.currentDevice = index
                    }
                }
            }

            Repeater {
                id: homes
                model: page.devices
                onItemAdded: page.noteCanReceive()
                onItemRemoved: page.noteCanReceive()
                delegate: DeviceHome {
                    objectName: "deviceHome"
                    visible: index === page.current
                    width: visible ? content.width : 0
                    height: visible ? implicitHeight : 0
                    bridge: page.bridge
                    transfers: page.transfers
                    queue: page.sendQueueModel
                    queueWaiting: page.sendQueueWaiting
                    resizing: page.resizing
                    view: flick
                    onCanReceiveChanged: page.noteCanReceive()
                    onVisibleChanged: page.noteCanReceive()
                    onSendFilesRequested: page.filePickers().files.open()
                    onSendFolderRequested: page.filePickers().folder.open()
                    onTimelineRequested: page.bridge.currentPage = "timeline"
                    onNicknameRequested: (id, name, raw) => nicknameSheet.openFor(id, name, raw)
                    onAppsRequested: (id, name) => appsSheet.openFor(id, name)
                    onClipboardHistoryRequested: clipboardSheet.openFromStart()
                    localsend: page.localsend
                    deviceActions: page.deviceActions
                    homeActions: page.homeActions
                    localsendPeers: page.localsendPeers
                    onLocalsendSendRequested: id => page.pickLocalsendFiles(id)
                }
            }

            // Below the phone's home, out of the first view: made after the page's first picture.
            Loader {
                width: parent.width
                // No height while the card hides itself, so that the column leaves no gap for it.
                height: item !== null && item.visible ? item.implicitHeight : 0
                asynchronous: true
                sourceComponent: ClipboardHistoryCard {
                    onAllRequested: clipboardSheet.openFromStart()
                }
            }
        }
    }

    // The sheets are made when first opened, as most visits to the page open none of them, and go with the page.
    Loader {
        id: nicknameSheet
        anchors.fill: parent
        z: item ? item.z : 0
        active: false
        sourceComponent: NicknameSheet {}
        function openFor(id, name, raw) {
            active = true
            item.openFor(id, name, raw)
        }
    }
    Loader {
        id: appsSheet
        anchors.fill: parent
        z: item ? item.z : 0
        active: false
        sourceComponent: AppsSheet {}
        function openFor(id, name) {
            active = true
            item.openFor(id, name)
        }
    }
    Loader {
        id: clipboardSheet
        anchors.fill: parent
        z: item ? item.z : 0
        active: false
        sourceComponent: ClipboardHistorySheet {
            deviceActions: page.deviceActions
            deviceId: page.currentId
        }
        function openFromStart() {
            active = true
            item.openFromStart()
        }
    }

    DropOverlay {
        anchors.fill: parent
        anchors.margins: Theme.contentPadding / 2
        dragging: drop.containsDrag
        deviceName: page.currentName
    }
    HomeHighlight {
        anchors.fill: parent
        anchors.margins: 10
        guide: page.guide
    }

    // The "send files" task of a second start opens the same picker as the Send files tile.
    Connections {
        target: page.bridge
        ignoreUnknownSignals: true
        function onFilePickerRequested() {
            if (page.current >= 0)
                page.filePickers().files.open()
        }
    }
    // The palette's hand-off: it makes the phone the shown one before it asks, so only the visible page answers.
    Connections {
        target: Commands
        ignoreUnknownSignals: true
        function onHandoffFilePickerRequested() {
            if (page.visible && page.currentId !== "")
                page.filePickers().handoff.open()
        }
    }
}
