import QtQuick
import app.vellumtide

// The features guide: every feature as a card with what it does, where it is, what it needs and a live badge
// for the selected phone (or for the PC), filtered by area and searched by its shown texts; "Show me" jumps
// to the feature, "Learn more ›" opens its handbook document in the reader sheet.
Item {
    id: page

    objectName: "featuresGuidePage"

    property bool active: true
    property string deviceId: ""
    property string deviceName: ""
    property bool deviceOnline: false
    readonly property bool hasConnectedPhone: deviceId !== "" && deviceOnline
    property string searchQuery: ""
    property string selectedArea: "all"
    property string activeDocKey: "overview"
    readonly property var defaultToggles: ({
        notifications: true, clipboard: true, files: true, messages: true, calls: true, media: true,
        storage: false, remote_input: false, pc_mirror: false
    })
    property var deviceTogglesMap: Object.assign({}, defaultToggles)

    readonly property var guideChapters: [
        { key: "overview", label: qsTr("Overview") },
        { key: "setup", label: qsTr("Setup") },
        { key: "permissions", label: qsTr("Permissions") },
        { key: "elevated", label: qsTr("Power levels") },
        { key: "troubleshooting", label: qsTr("Troubleshooting") },
        { key: "faq", label: qsTr("FAQ") }
    ]
    readonly property var areaChips: [
        { id: "all", label: qsTr("All") },
        { id: "notifications_calls", label: qsTr("Notifications & Calls") },
        { id: "messages", label: qsTr("Messages") },
        { id: "clipboard_files", label: qsTr("Clipboard & Files") },
        { id: "mirroring_apps", label: qsTr("Mirroring & Apps") },
        { id: "camera_audio", label: qsTr("Camera & Audio") },
        { id: "input_control", label: qsTr("Input & Control") },
        { id: "surfaces", label: qsTr("Desktop Surfaces") },
        { id: "automation_network", label: qsTr("Automation & Network") }
    ]
    // The controller's dotted feature name whose state each card's badge reports; a card whose capability
    // the phone does not report on its own (the PC's screen on the phone) goes by its switch alone.
    readonly property var featureNames: ({
        notifications: "notifications.mirror", messages: "messages.sms", calls: "calls.alerts",
        now_playing: "media.phone_control", clipboard: "clipboard.pc_to_phone", transfers: "files.send",
        photos: "files.recent_photos", mirroring: "mirroring.view", app_streams: "mirroring.app_windows",
        pc_mirror: "", webcam: "camera.webcam", continuity_camera: "camera.continuity",
        recordings: "files.recordings", deck: "media.phone_control", desk_mode: "media.phone_control",
        remote_input: "input.remote", type_on_phone: "mirroring.control", quick_actions: "device.find_phone",
        folder_sync: "files.storage"
    })
    readonly property var allFeatures: [
        { id: "notifications", name: qsTr("Notifications"), icon: Icons.bell, area: "notifications_calls",
          capKey: "notifications", toggleKey: "notifications", targetId: "home:notifications", docKey: "notifications",
          summary: qsTr("Mirror phone notifications to your PC with inline replies, action buttons, and dismissal sync."),
          whereLabel: qsTr("Home › Notifications"), needsLabel: qsTr("Notification Access on phone") },
        { id: "messages", name: qsTr("Messages"), icon: Icons.messages, area: "messages",
          capKey: "sms", toggleKey: "messages", targetId: "messages:main", docKey: "messages",
          summary: qsTr("Read and send SMS and MMS threads, or reply to notification-backed chat conversations."),
          whereLabel: qsTr("Left rail › Messages"), needsLabel: qsTr("SMS and Contacts permissions on phone") },
        { id: "calls", name: qsTr("Calls"), icon: Icons.call, area: "notifications_calls",
          capKey: "calls", toggleKey: "calls", targetId: "calls:main", docKey: "calls",
          summary: qsTr("Answer or decline incoming calls, browse call history and contacts, and dial from your PC."),
          whereLabel: qsTr("Left rail › Calls"), needsLabel: qsTr("Phone, Call Log, and Contacts permissions on phone") },
        { id: "now_playing", name: qsTr("Now playing"), icon: Icons.music, area: "notifications_calls",
          capKey: "media_view", toggleKey: "media", targetId: "deck:main", docKey: "deck",
          summary: qsTr("See active track artwork and control playback between your phone and PC."),
          whereLabel: qsTr("Home › Media player"), needsLabel: qsTr("Notification Access on phone") },
        { id: "clipboard", name: qsTr("Clipboard"), icon: Icons.clipboard, area: "clipboard_files",
          capKey: "clipboard_send", toggleKey: "clipboard", targetId: "home:clipboard", docKey: "clipboard",
          summary: qsTr("Sync copied text, HTML, images, and files with a 50-item local clipboard history."),
          whereLabel: qsTr("Home › Send clipboard"),
          needsLabel: qsTr("Clipboard toggle on Home; Elevated or quick tile for background phone copy") },
        { id: "transfers", name: qsTr("Send files"), icon: Icons.send, area: "clipboard_files",
          capKey: "files", toggleKey: "files", targetId: "home:transfers", docKey: "transfers",
          summary: qsTr("Send files, folders, and links to your phone over your local Wi-Fi network."),
          whereLabel: qsTr("Home › Send files"), needsLabel: qsTr("Send files toggle on Home") },
        { id: "send_queue", name: qsTr("Send queue"), icon: Icons.send, area: "clipboard_files",
          capKey: "", toggleKey: "", pcLocal: true, localAlways: true, targetId: "home:transfers", docKey: "transfers",
          summary: qsTr("Queue files and links while your phone is away so they send automatically on reconnect."),
          whereLabel: qsTr("Home › Send queue"), needsLabel: qsTr("Always available on PC") },
        { id: "photos", name: qsTr("Photos"), icon: Icons.photo, area: "clipboard_files",
          capKey: "photos", toggleKey: "files", targetId: "photos:main", docKey: "photos",
          summary: qsTr("Browse recent phone photos and screenshots on demand, copy to clipboard, or drag into apps."),
          whereLabel: qsTr("Left rail › Photos"), needsLabel: qsTr("Photos and Media permission on phone") },
        { id: "mirroring", name: qsTr("Screen mirroring"), icon: Icons.mirror, area: "mirroring_apps",
          capKey: "mirror_view", toggleKey: "pc_mirror", targetId: "home:mirror", docKey: "mirroring",
          summary: qsTr("Stream your phone display in a low-latency desktop window with mouse and keyboard input."),
          whereLabel: qsTr("Home › Mirror screen"),
          needsLabel: qsTr("MediaProjection approval on phone; Assist or Elevated for touch input") },
        { id: "app_streams", name: qsTr("App streams"), icon: Icons.apps, area: "mirroring_apps",
          capKey: "mirror_view", toggleKey: "", targetId: "apps:", docKey: "mirroring",
          summary: qsTr("Open individual Android apps in their own virtual display windows on your PC."),
          whereLabel: qsTr("Apps"), needsLabel: qsTr("Elevated (Wireless debugging) enabled on phone") },
        { id: "pc_mirror", name: qsTr("Reverse PC screen mirroring"), icon: Icons.desktop, area: "mirroring_apps",
          capKey: "pc_mirror", toggleKey: "pc_mirror", targetId: "home:pc_mirror", docKey: "pc-mirror",
          summary: qsTr("Stream this PC monitor to your phone and control the cursor or laser pointer from your phone."),
          whereLabel: qsTr("Phone app › Home, and Settings › Devices"),
          needsLabel: qsTr("Opt-in Screen mirroring toggle on Home") },
        { id: "webcam", name: qsTr("Phone as webcam"), icon: Icons.video, area: "camera_audio",
          capKey: "webcam", toggleKey: "", targetId: "settings:camera_audio:webcam", docKey: "webcam",
          summary: qsTr("Use your phone camera as the Vellumtide Virtual Camera in Zoom, Teams, Meet, and OBS."),
          whereLabel: qsTr("Home › Phone as webcam"),
          needsLabel: qsTr("Camera permission on phone and Virtual Camera registered on PC") },
        { id: "continuity_camera", name: qsTr("Continuity camera"), icon: Icons.camera, area: "camera_audio",
          capKey: "webcam", toggleKey: "", targetId: "home:continuity", docKey: "continuity-camera",
          summary: qsTr("Capture a photo or scan a document with your phone and paste it into the active PC window."),
          whereLabel: qsTr("Home › Continuity Camera (Ctrl+Alt+C / Ctrl+Alt+D)"),
          needsLabel: qsTr("Camera permission on phone") },
        { id: "speaker", name: qsTr("Phone as speaker"), icon: Icons.speaker, area: "camera_audio",
          capKey: "", toggleKey: "", prefKey: "streamPcAudioToPhone", targetId: "settings:camera_audio:speaker",
          docKey: "speaker", summary: qsTr("Stream PC system audio to your phone in real time."),
          whereLabel: qsTr("Home › Phone as speaker"), needsLabel: qsTr("Phone as speaker enabled in Settings") },
        { id: "recordings", name: qsTr("Voice recorder"), icon: Icons.mic, area: "camera_audio",
          capKey: "files", toggleKey: "files", targetId: "settings:files_sync:recordings", docKey: "recordings",
          summary: qsTr("Record voice notes on your phone and save them automatically to your PC in M4A, MP3, WAV, or FLAC."),
          whereLabel: qsTr("Settings › Files & Sync › Voice recordings"), needsLabel: qsTr("Microphone permission on phone") },
        { id: "deck", name: qsTr("Deck"), icon: Icons.deck, area: "camera_audio",
          capKey: "media_view", toggleKey: "media", targetId: "deck:main", docKey: "deck",
          summary: qsTr("Control Now playing media, switch PC audio outputs, and customize shortcut tiles for your phone."),
          whereLabel: qsTr("Left rail › Deck"), needsLabel: qsTr("Paired phone") },
        { id: "desk_mode", name: qsTr("Desk mode"), icon: Icons.history, area: "surfaces",
          capKey: "media_view", toggleKey: "media", targetId: "deck:main", docKey: "deck",
          summary: qsTr("Turn your phone or PC window into a glanceable desk display with clock, media, and live status."),
          whereLabel: qsTr("Left rail › Deck › Desk mode"), needsLabel: qsTr("Paired phone") },
        { id: "remote_input", name: qsTr("Remote input"), icon: Icons.laptop, area: "input_control",
          capKey: "remote_input", toggleKey: "remote_input", targetId: "home:remote_input", docKey: "remote-input",
          summary: qsTr("Use your phone as a wireless trackpad, keyboard, media remote, and presentation pointer."),
          whereLabel: qsTr("Phone app › Home › Control PC"), needsLabel: qsTr("Opt-in Remote input toggle on Home") },
        { id: "type_on_phone", name: qsTr("Type on phone"), icon: Icons.keyboard, area: "input_control",
          capKey: "mirror_control", toggleKey: "", targetId: "home:type_on_phone", docKey: "type-on-phone",
          summary: qsTr("Send live keystrokes and pasted text from your PC keyboard to your phone without screen mirroring."),
          whereLabel: qsTr("Home › Type on phone"),
          needsLabel: qsTr("Assist (Accessibility) or Elevated (Wireless debugging) on phone") },
        { id: "quick_actions", name: qsTr("Phone controls"), icon: Icons.flashlight, area: "input_control",
          capKey: "find_device", toggleKey: "", targetId: "home:phone_controls", docKey: "phone-controls",
          summary: qsTr("Toggle Do Not Disturb, ringer mode, flashlight, volume, brightness, Wi-Fi, Bluetooth, and Find my phone."),
          whereLabel: qsTr("Home › Phone controls"),
          needsLabel: qsTr("Elevated (Wireless debugging) required only for Wi-Fi and Bluetooth toggles") },
        { id: "shelf", name: qsTr("Drop shelf"), icon: Icons.shelf, area: "surfaces",
          capKey: "", toggleKey: "", pcLocal: true, localAlways: true, targetId: "settings:shortcuts:shelf", docKey: "shelf",
          summary: qsTr("Slide-out top screen-edge shelf with your latest phone photo, clipboard items, and file drop zone."),
          whereLabel: qsTr("Top screen edge or Ctrl+Alt+S"), needsLabel: qsTr("Always available on PC") },
        { id: "vellum_island", name: qsTr("Vellum Island"), icon: Icons.island, area: "surfaces",
          capKey: "", toggleKey: "", pcLocal: true, prefKey: "vellumIsland", targetId: "settings:general:island",
          docKey: "vellum-island",
          summary: qsTr("Compact floating pill at the top center of your monitor for calls, transfers, media, and alerts."),
          whereLabel: qsTr("Settings › General › Vellum Island"), needsLabel: qsTr("Vellum Island enabled in Settings") },
        { id: "timeline", name: qsTr("Timeline"), icon: Icons.history, area: "surfaces",
          capKey: "", toggleKey: "", pcLocal: true, localAlways: true, targetId: "timeline:main", docKey: "timeline",
          summary: qsTr("Chronological history of shared files, photos, clipboard items, calls, and voice recordings."),
          whereLabel: qsTr("Top bar › Timeline"), needsLabel: qsTr("Always available on PC") },
        { id: "command_palette", name: qsTr("Command palette"), icon: Icons.search, area: "surfaces",
          capKey: "", toggleKey: "", pcLocal: true, localAlways: true, targetId: "settings:shortcuts:palette",
          docKey: "command-palette",
          summary: qsTr("Keyboard-first search over actions, contacts, message threads, mirrorable apps, and quick toggles."),
          whereLabel: qsTr("Top bar › Commands, or Ctrl+K (Ctrl+Alt+Space anywhere)"),
          needsLabel: qsTr("Always available on PC") },
        { id: "folder_sync", name: qsTr("Share PC folders"), icon: Icons.folder, area: "clipboard_files",
          capKey: "storage", toggleKey: "storage", pcLocal: true, targetId: "settings:files_sync:folder_sync",
          docKey: "folder-sync",
          summary: qsTr("Share selected PC folders with your phone or sync folders in one-way or two-way mode."),
          whereLabel: qsTr("Settings › Files & Sync › Synced folders"), needsLabel: qsTr("Opt-in Share PC folders toggle on Home") },
        { id: "wol", name: qsTr("Wake PC"), icon: Icons.power, area: "automation_network",
          capKey: "", toggleKey: "", pcLocal: true, wolCheck: true, targetId: "settings:connection:wol", docKey: "wol",
          summary: qsTr("Let your paired phone wake this PC from sleep over your local network using Wake-on-LAN."),
          whereLabel: qsTr("Settings › Connection & About › Wake from your phone"),
          needsLabel: qsTr("Network adapter with Wake-on-LAN enabled in Windows") },
        { id: "doctor", name: qsTr("Connection Doctor"), icon: Icons.bolt, area: "automation_network",
          capKey: "", toggleKey: "", pcLocal: true, localAlways: true, targetId: "doctor:open", docKey: "doctor",
          summary: qsTr("Diagnose and fix Windows Firewall rules, network profile type, and local discovery issues."),
          whereLabel: qsTr("Settings › Connection & About › Connection Doctor"), needsLabel: qsTr("Always available on PC") }
    ]
    property alias featuresModel: page.allFeatures
    readonly property var filteredFeatures: {
        const query = searchQuery.trim().toLowerCase()
        const out = []
        for (let i = 0; i < allFeatures.length; ++i) {
            const f = allFeatures[i]
            if (selectedArea !== "all" && selectedArea !== f.area)
                continue
            if (query !== "") {
                const haystack = [f.name, f.summary, f.whereLabel, f.needsLabel].join(" ").toLowerCase()
                if (haystack.indexOf(query) < 0)
                    continue
            }
            out.push(f)
        }
        return out
    }

    signal showMeRequested(string targetId)
    signal restartWalkthroughRequested()

    function openDoc(key) {
        activeDocKey = key
        AppController.openGuideDoc(key)
    }

    function syncSelectedDevice() {
        const count = DeviceList.count
        if (count <= 0) {
            deviceOnline = false
            return
        }
        let known = false
        for (let i = 0; i < count; ++i) {
            if (DeviceList.deviceIdAt(i) === deviceId)
                known = true
        }
        if (!known && deviceId !== "") {
            deviceId = ""  // runs this again from the start
            return
        }
        const target = deviceId !== "" ? deviceId : (DeviceList.deviceIdAt(0) || "")
        if (deviceId === "" && target !== "") {
            const name = DeviceList.deviceNameAt(0) || ""
            deviceName = name !== "" ? name : qsTr("Phone")
            deviceId = target  // runs this again with the phone selected
            return
        }
        if (target === "")
            return
        deviceOnline = AppController.deviceOnline(target)
        const next = Object.assign({}, defaultToggles)
        const list = AppController.deviceToggles(target) || []
        for (let i = 0; i < list.length; ++i) {
            if (list[i] && list[i].name)
                next[list[i].name] = !!list[i].on
        }
        deviceTogglesMap = next
    }

    function status(label, tone) {
        return { label: label, tone: tone, visible: true }
    }
    function statusForFeature(f) {
        // Read so that the badge is worked out again when either counter moves.
        const revisions = AppController.capsRevision + AppController.togglesRevision
        void revisions
        if (f.localAlways)
            return status(qsTr("Ready on PC"), "available")
        if (f.wolCheck)
            return AppController.wakeState === "enabled" ? status(qsTr("Ready on PC"), "available")
                                                         : status(qsTr("Off in Settings"), "off")
        if (f.prefKey)
            return Preferences[f.prefKey] === true ? status(qsTr("Ready on PC"), "available")
                                                   : status(qsTr("Off in Settings"), "off")
        if (f.pcLocal && f.toggleKey === "storage" && !hasConnectedPhone)
            return status(qsTr("Opt-in on Home"), "off")
        if (!hasConnectedPhone)
            return { label: "", tone: "neutral", visible: false }
        if (f.toggleKey && deviceTogglesMap[f.toggleKey] !== true)
            return status(qsTr("Off on Home"), "off")
        const feature = featureNames[f.id] !== undefined ? featureNames[f.id] : f.capKey
        if (f.capKey && feature) {
            const s = AppController.featureState(deviceId, feature) || {}
            if (s.state === "available")
                return status(qsTr("Ready"), "available")
            if (s.state === "partial")
                return status(qsTr("Basic mode"), "basic")
            if (s.state === "locked") {
                if (s.action === "enableToggle")
                    return status(qsTr("Off on Home"), "off")
                if (s.action === "raisePower")
                    return s.target === "elevated" ? status(qsTr("Needs Elevated"), "basic")
                                                   : status(qsTr("Needs Assist"), "basic")
                if (s.action === "updateApp")
                    return status(qsTr("Needs an update"), "warn")
                return status(qsTr("Needs phone permission"), "warn")
            }
            if (s.state === "unsupported")
                return status(qsTr("Not on this phone"), "off")
            return { label: "", tone: "neutral", visible: false }
        }
        return status(qsTr("Ready"), "available")
    }

    onDeviceIdChanged: syncSelectedDevice()
    Component.onCompleted: syncSelectedDevice()
    Connections {
        target: AppController
        function onHasDevicesChanged() { page.syncSelectedDevice() }
        function onCapsRevisionChanged() { page.syncSelectedDevice() }
        function onTogglesRevisionChanged() { page.syncSelectedDevice() }
    }

    component HoverLink: Rectangle {
        id: link

        property alias label: linkText.text
        property string accessibleName
        property real fillOpacity: 0
        property real hoverOpacity: 0.12
        property real padding: 16
        property string iconPath
        property color ink: Theme.primary
        readonly property bool hovered: linkMouse.containsMouse
        signal activated()

        height: 32
        width: linkRow.implicitWidth + padding
        radius: Theme.radiusSm
        color: Theme.alpha(Theme.primary, hovered ? hoverOpacity : fillOpacity)
        activeFocusOnTab: true
        Accessible.role: Accessible.Button
        Accessible.name: accessibleName
        Accessible.onPressAction: activated()
        Keys.onPressed: event => {
            if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                event.accepted = true
                link.activated()
            }
        }

        Rectangle {
            anchors.fill: parent
            anchors.margins: -2
            radius: parent.radius + 2
            color: "transparent"
            border.width: 2
            border.color: Theme.primary
            visible: Theme.focusVisible(link)
        }
        Row {
            id: linkRow

            anchors.centerIn: parent
            spacing: 6
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                visible: link.iconPath !== ""
                width: 15
                height: 15
                path: link.iconPath
                color: link.ink
            }
            Txt {
                id: linkText

                anchors.verticalCenter: parent.verticalCenter
                role: "label"
                color: link.ink
            }
        }
        MouseArea {
            id: linkMouse

            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: link.activated()
        }
    }

    Column {
        id: layout

        anchors.fill: parent
        anchors.margins: Theme.contentPadding
        spacing: 14

        Row {
            id: headerRow

            width: parent.width
            spacing: 12

            Txt {
                anchors.verticalCenter: parent.verticalCenter
                width: headerRow.width - readGuide.width - walkthroughButton.width - 2 * headerRow.spacing
                role: "body"
                color: Theme.surfaceContentVariant
                wrapMode: Text.WordWrap
                text: qsTr("Every feature in Vellumtide, what it needs, and where to find it.")
            }
            HoverLink {
                id: readGuide

                objectName: "readFullGuide"
                anchors.verticalCenter: parent.verticalCenter
                iconPath: Icons.book
                label: qsTr("Read the full guide ›")
                accessibleName: qsTr("Read the full guide")
                onActivated: page.openDoc("overview")
            }
            Button {
                id: walkthroughButton

                objectName: "setupWalkthrough"
                anchors.verticalCenter: parent.verticalCenter
                variant: "tonal"
                size: "sm"
                iconPath: Icons.compass
                text: qsTr("Setup walkthrough")
                Accessible.name: qsTr("Open the 7-step setup walkthrough")
                onClicked: page.restartWalkthroughRequested()
            }
        }

        Rectangle {
            id: banner

            objectName: "connectBanner"
            visible: !page.hasConnectedPhone
            width: parent.width
            height: 42
            radius: Theme.radiusMd
            color: Theme.surfaceContainerLow
            border.width: 1
            border.color: Theme.outlineVariant
            Row {
                x: 14
                width: parent.width - 28
                anchors.verticalCenter: parent.verticalCenter
                spacing: 10
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 16
                    height: 16
                    path: Icons.phone
                    color: Theme.primary
                }
                Txt {
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 26
                    role: "body"
                    elide: Text.ElideRight
                    text: qsTr("Connect your phone to see which features are ready")
                }
            }
        }

        Rectangle {
            id: searchBox

            width: parent.width
            height: 40
            radius: Theme.radiusMd
            color: Theme.surfaceContainerLow
            border.width: searchInput.activeFocus ? 2 : 1
            border.color: searchInput.activeFocus ? Theme.primary : Theme.outlineVariant

            Icon {
                id: searchIcon

                x: 12
                anchors.verticalCenter: parent.verticalCenter
                width: 16
                height: 16
                path: Icons.search
                color: Theme.surfaceContentVariant
            }
            TextInput {
                id: searchInput

                objectName: "guideSearch"
                anchors.left: searchIcon.right
                anchors.leftMargin: 10
                anchors.right: clearSearch.visible ? clearSearch.left : parent.right
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                font.family: Theme.fontUi
                font.pixelSize: 13
                color: Theme.surfaceContent
                selectionColor: Theme.alpha(Theme.primary, 0.35)
                selectByMouse: true
                clip: true
                Accessible.name: qsTr("Search features guide")
                onTextChanged: page.searchQuery = text

                Txt {
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width
                    visible: searchInput.text === ""
                    role: "body"
                    muted: true
                    elide: Text.ElideRight
                    text: qsTr("Search features by name, location, or permission...")
                }
            }
            IconButton {
                id: clearSearch

                anchors.right: parent.right
                anchors.rightMargin: 6
                anchors.verticalCenter: parent.verticalCenter
                visible: searchInput.text !== ""
                iconPath: Icons.close
                iconSize: 13
                label: qsTr("Clear search")
                onClicked: {
                    searchInput.text = ""
                    page.searchQuery = ""
                }
            }
        }

        Flow {
            id: chips

            width: parent.width
            spacing: 8

            Repeater {
                model: page.areaChips
                delegate: Rectangle {
                    id: chip

                    required property var modelData
                    readonly property bool selected: page.selectedArea === modelData.id
                    objectName: "areaChip_" + modelData.id
                    width: chipLabel.implicitWidth + 24
                    height: 30
                    radius: 15
                    color: selected ? Theme.secondaryContainer : Theme.surfaceContainerLow
                    border.width: 1
                    border.color: selected ? Theme.primary : Theme.outlineVariant
                    activeFocusOnTab: true
                    Accessible.role: Accessible.Button
                    Accessible.name: qsTr("Filter by %1").arg(modelData.label)
                    Accessible.onPressAction: page.selectedArea = modelData.id
                    Keys.onPressed: event => {
                        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                            event.accepted = true
                            page.selectedArea = chip.modelData.id
                        }
                    }

                    Rectangle {
                        anchors.fill: parent
                        anchors.margins: -2
                        radius: parent.radius + 2
                        color: "transparent"
                        border.width: 2
                        border.color: Theme.primary
                        visible: Theme.focusVisible(chip)
                    }
                    Txt {
                        id: chipLabel

                        anchors.centerIn: parent
                        role: "caption"
                        weight: chip.selected ? 600 : 500
                        color: chip.selected ? Theme.secondaryContainerContent : Theme.surfaceContentVariant
                        text: chip.modelData.label
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: page.selectedArea = chip.modelData.id
                    }
                }
            }
        }

        Item {
            width: parent.width
            height: layout.height - headerRow.height - (banner.visible ? banner.height + layout.spacing : 0)
                    - searchBox.height - chips.height - 3 * layout.spacing

            ListView {
                id: featureList

                objectName: "featureList"
                anchors.fill: parent
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                spacing: 12
                model: page.filteredFeatures
                delegate: Card {
                    id: card

                    required property var modelData
                    readonly property var cardStatus: page.statusForFeature(modelData)
                    objectName: "featureCard_" + modelData.id
                    width: featureList.width
                    padding: 16

                    Column {
                        width: parent.width
                        spacing: 10

                        Row {
                            id: topRow

                            width: parent.width
                            spacing: 14

                            Rectangle {
                                width: 38
                                height: 38
                                radius: Theme.radiusMd
                                color: Theme.secondaryContainer
                                Icon {
                                    anchors.centerIn: parent
                                    width: 18
                                    height: 18
                                    path: card.modelData.icon
                                    color: Theme.secondaryContainerContent
                                }
                            }
                            Column {
                                width: topRow.width - 38 - actions.width - 2 * topRow.spacing
                                spacing: 4

                                Row {
                                    width: parent.width
                                    spacing: 8
                                    Txt {
                                        id: cardTitle

                                        anchors.verticalCenter: parent.verticalCenter
                                        width: Math.min(implicitWidth, parent.width - (badge.visible ? badge.width + 8 : 0))
                                        role: "title"
                                        elide: Text.ElideRight
                                        text: card.modelData.name
                                    }
                                    Rectangle {
                                        id: badge

                                        objectName: "featureBadge"
                                        readonly property string tone: card.cardStatus.tone
                                        anchors.verticalCenter: parent.verticalCenter
                                        visible: card.cardStatus.visible && card.cardStatus.label !== ""
                                        width: badgeLabel.implicitWidth + 16
                                        height: 22
                                        radius: 11
                                        border.width: 1
                                        color: tone === "available" ? Theme.secondaryContainer
                                               : tone === "warn" ? Theme.alpha(Theme.warning, 0.16) : Theme.surfaceContainerHigh
                                        border.color: tone === "available" ? Theme.primary
                                                      : tone === "warn" ? Theme.warning : Theme.outlineVariant
                                        Txt {
                                            id: badgeLabel

                                            anchors.centerIn: parent
                                            role: "caption"
                                            weight: 600
                                            color: badge.tone === "available" ? Theme.secondaryContainerContent
                                                   : badge.tone === "warn" ? Theme.warning : Theme.surfaceContentVariant
                                            text: card.cardStatus.label
                                        }
                                    }
                                }
                                Txt {
                                    width: parent.width
                                    role: "bodySmall"
                                    muted: true
                                    wrapMode: Text.WordWrap
                                    text: card.modelData.summary
                                }
                            }
                            Row {
                                id: actions

                                spacing: 4
                                HoverLink {
                                    objectName: "showMe"
                                    height: 30
                                    padding: 24
                                    fillOpacity: 0.10
                                    hoverOpacity: 0.18
                                    label: qsTr("Show me")
                                    accessibleName: qsTr("Show me %1").arg(card.modelData.name)
                                    onActivated: page.showMeRequested(card.modelData.targetId)
                                }
                                HoverLink {
                                    objectName: "learnMore"
                                    height: 30
                                    padding: 12
                                    fillOpacity: 0
                                    hoverOpacity: 0
                                    ink: hovered ? Theme.primary : Theme.surfaceContentVariant
                                    label: qsTr("Learn more ›")
                                    accessibleName: qsTr("Learn more about %1").arg(card.modelData.name)
                                    onActivated: page.openDoc(card.modelData.docKey)
                                }
                            }
                        }
                        Divider {
                            width: parent.width
                        }
                        Row {
                            width: parent.width
                            spacing: 12
                            Repeater {
                                model: [[qsTr("Where:"), card.modelData.whereLabel],
                                        [qsTr("Needs:"), card.modelData.needsLabel]]
                                delegate: Row {
                                    id: fact

                                    required property var modelData
                                    width: (card.width - 2 * card.padding - 12) / 2
                                    spacing: 4
                                    Txt {
                                        id: factCaption

                                        role: "caption"
                                        weight: 600
                                        muted: true
                                        text: fact.modelData[0]
                                    }
                                    Txt {
                                        width: fact.width - factCaption.width - fact.spacing
                                        role: "caption"
                                        muted: true
                                        elide: Text.ElideRight
                                        text: fact.modelData[1]
                                    }
                                }
                            }
                        }
                    }
                }
            }
            Column {
                objectName: "guideEmpty"
                anchors.centerIn: parent
                width: parent.width
                spacing: 6
                visible: page.filteredFeatures.length === 0
                Txt {
                    width: parent.width
                    role: "title"
                    horizontalAlignment: Text.AlignHCenter
                    text: qsTr("No matching features")
                }
                Txt {
                    width: parent.width
                    role: "bodySmall"
                    muted: true
                    horizontalAlignment: Text.AlignHCenter
                    text: qsTr("Try another search term or select All above.")
                }
            }
        }
    }

    HandbookSheet {
        id: reader

        objectName: "handbookSheet"
        page: page
    }
}
