import QtQuick
import QtQuick.Dialogs
import app.vellumtide
import "../home/PhoneShape.js" as PhoneShape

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
    readonly property int current: devices.count > 0 ? Math.min(Math.max(bridge.currentDevice || 0, 0), devices.count - 1) : -1
    readonly property string currentId: current >= 0 ? roleAt(current, "deviceId") : ""
    readonly property string currentName: current >= 0 ? roleAt(current, "name") : ""
    // The queue as the cards show it: entries being sent with a live transfer are shown under Transfers.
    readonly property var sendQueueEntries: (transfers.sendQueue || []).filter(e => !(e.status === "sending" && e.live === true))

    // Nearby LocalSend devices (none while LocalSend is off) and the dialog that picks files for one of them.
    readonly property var localsendPeers: bridge.localsendEnabled ? bridge.localsendPeers || [] : []
    function sendToLocalsend(id, urls) {
        if (id !== "" && urls.length > 0)
            transfers.send(id, urls.map(u => String(u)))
    }
    function pickLocalsendFiles(id) {
        localsendFilePicker.targetDeviceId = id
        localsendFilePicker.open()
    }
    FileDialog {
        id: localsendFilePicker
        property string targetDeviceId: ""
        objectName: "localsendFilePicker"
        title: qsTr("Send files with LocalSend")
        fileMode: FileDialog.OpenFiles
        currentFolder: page.homeFolder
        onAccepted: page.sendToLocalsend(targetDeviceId, selectedFiles)
    }

    // Pickers open in the user's home folder, not in the folder the program was started from.
    readonly property url homeFolder: typeof bridge.homeFolderUrl === "function" ? bridge.homeFolderUrl() : ""

    // The user asked to pair a new device.
    signal pairRequested()

    // The digest of exactly the phone on screen is kept fresh while the page shows, and of none otherwise.
    readonly property string watchedId: visible ? currentId : ""
    function watchSummary(id) {
        if (typeof bridge.watchHomeSummary === "function")
            bridge.watchHomeSummary(id)
    }
    onWatchedIdChanged: watchSummary(watchedId)
    Component.onCompleted: {
        watchSummary(watchedId)
        logShown()
    }
    Component.onDestruction: watchSummary("")

    // Path text for the phone picture (see PhoneShape.js), and the time to a full battery.
    function roundedRectSvg(x, y, w, h, tl, tr, br, bl) { return PhoneShape.roundedRectSvg(x, y, w, h, tl, tr, br, bl) }
    function scaleSvgPath(d, w, h, ox, oy) { return PhoneShape.scaleSvgPath(d, w, h, ox, oy) }
    function cutoutsToSvgPath(cutouts, w, h, ox, oy) { return PhoneShape.cutoutsToSvgPath(cutouts, w, h, ox, oy) }
    function formatChargeEta(minutes) { return PhoneShape.formatChargeEta(minutes) }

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
        if (!hasUrls || currentId === "")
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
        enabled: page.currentId !== ""
        onEntered: drag => drag.accepted = drag.hasUrls
        onContainsDragChanged: console.info("drag over the home page:", containsDrag)
        onDropped: event => {
            if (page.dropped(event.hasUrls, event.urls))
                event.acceptProposedAction()
        }
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: width
        contentHeight: content.height + 48
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: content
            x: 24
            y: 24
            width: flick.width - 48
            spacing: 16

            // No phone yet: the way to pair one, and what is still moving.
            Card {
                objectName: "noPhoneCard"
                visible: page.devices.count === 0
                width: parent.width
                Column {
                    width: parent.width
                    spacing: 10
                    Avatar {
                        width: 48
                        height: 48
                        iconPath: Icons.phone
                    }
                    Txt { role: "title"; text: qsTr("No phone paired yet") }
                    Txt {
                        width: parent.width
                        wrapMode: Text.WordWrap
                        muted: true
                        text: qsTr("Pair your Android phone over Wi-Fi or USB.")
                    }
                    Flow {
                        width: parent.width
                        spacing: 8
                        Button {
                            objectName: "featuresGuideButton"
                            variant: "text"
                            text: qsTr("Features guide")
                            iconPath: Icons.book
                            onClicked: page.bridge.currentPage = "guide"
                        }
                        Button {
                            objectName: "setupWalkthroughButton"
                            variant: "tonal"
                            text: qsTr("Setup walkthrough")
                            iconPath: Icons.compass
                            onClicked: Preferences.restartWalkthrough()
                        }
                        Button {
                            objectName: "pairButton"
                            text: qsTr("Pair a phone")
                            iconPath: Icons.plus
                            onClicked: page.pairRequested()
                        }
                    }
                }
            }
            SendQueueCard {
                visible: page.devices.count === 0 && entries.length > 0
                width: parent.width
                entries: page.sendQueueEntries
                list: page.transfers
            }
            TransfersCard {
                visible: page.devices.count === 0 && list.count > 0
                width: parent.width
                list: page.transfers
                onTimelineRequested: page.bridge.currentPage = "timeline"
            }

            // LocalSend devices nearby, while LocalSend is on; on a phone's home below its transfers instead.
            LocalSendCard {
                visible: page.devices.count === 0 && page.bridge.localsendEnabled === true && page.localsendPeers.length > 0
                width: parent.width
                peers: page.localsendPeers
                bridge: page.bridge
                onSendRequested: id => page.pickLocalsendFiles(id)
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
                        required property int index
                        required property string name
                        text: name
                        iconPath: Icons.phone
                        interactive: true
                        selected: index === page.current
                        onClicked: page.bridge.currentDevice = index
                    }
                }
            }

            Repeater {
                model: page.devices
                delegate: DeviceHome {
                    objectName: "deviceHome"
                    visible: index === page.current
                    width: visible ? content.width : 0
                    height: visible ? implicitHeight : 0
                    bridge: page.bridge
                    transfers: page.transfers
                    queueEntries: page.sendQueueEntries
                    onSendFilesRequested: fileDialog.open()
                    onSendFolderRequested: folderDialog.open()
                    onTimelineRequested: page.bridge.currentPage = "timeline"
                    onNicknameRequested: (id, name, raw) => nicknameSheet.openFor(id, name, raw)
                    localsendPeers: page.localsendPeers
                    onLocalsendSendRequested: id => page.pickLocalsendFiles(id)
                }
            }

            ClipboardHistoryCard {
                width: parent.width
                bridge: page.bridge
            }
        }
    }

    NicknameSheet {
        id: nicknameSheet
    }

    // While files are dragged over the page: where they will go.
    Rectangle {
        objectName: "dropOverlay"
        anchors.fill: parent
        anchors.margins: 12
        visible: drop.containsDrag
        radius: Theme.radiusLg
        color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.12)
        border.width: 2
        border.color: Theme.primary
        Column {
            anchors.centerIn: parent
            spacing: 6
            Icon {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 32
                height: 32
                path: Icons.send
                color: Theme.primary
            }
            Txt {
                anchors.horizontalCenter: parent.horizontalCenter
                role: "title"
                text: qsTr("Drop to send to %1").arg(page.currentName)
            }
        }
    }

    // Where the features guide points at this page.
    Rectangle {
        objectName: "homeHighlight"
        anchors.fill: parent
        anchors.margins: 10
        radius: Theme.radiusLg
        color: "transparent"
        border.width: 2
        border.color: Theme.primary
        opacity: String(page.bridge.highlightTarget || "").startsWith("home:") ? 1 : 0
        visible: opacity > 0
        Behavior on opacity {
            enabled: !Theme.reduceMotion
            NumberAnimation { duration: Theme.fadeFast }
        }
    }

    // The "send files" task of a second start opens the same picker as the Send files tile.
    Connections {
        target: page.bridge
        ignoreUnknownSignals: true
        function onFilePickerRequested() {
            if (page.current >= 0)
                fileDialog.open()
        }
    }
    FileDialog {
        id: fileDialog
        objectName: "sendFilesPicker"
        title: qsTr("Send files to %1").arg(page.currentName)
        fileMode: FileDialog.OpenFiles
        currentFolder: page.homeFolder
        onAccepted: page.sendUrls(selectedFiles)
        onVisibleChanged: console.info(visible ? "file picker shown" : "file picker closed")
    }
    FolderDialog {
        id: folderDialog
        title: qsTr("Send a folder to %1").arg(page.currentName)
        currentFolder: page.homeFolder
        onAccepted: page.sendUrls([selectedFolder])
    }
}
