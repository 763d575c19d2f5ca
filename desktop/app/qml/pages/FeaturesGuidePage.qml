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
    readonly property FeatureCatalog catalog: FeatureCatalog {}
    readonly property var featureNames: catalog.featureNames
    readonly property var allFeatures: catalog.features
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
        Guide.openGuideDoc(key)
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
        deviceOnline = Devices.deviceOnline(target)
        const next = Object.assign({}, defaultToggles)
        const list = Devices.deviceToggles(target) || []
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
        const revisions = AppController.capsRevision + Devices.togglesRevision
        void revisions
        if (f.localAlways)
            return status(qsTr("Ready on PC"), "available")
        if (f.wolCheck)
            return Wake.wakeState === "enabled" ? status(qsTr("Ready on PC"), "available")
                                                         : status(qsTr("Off in Settings"), "off")
        if (f.prefKey)
            return f.prefs[f.prefKey] === true ? status(qsTr("Ready on PC"), "available")
                                                 : status(qsTr("Off in Settings"), "off")
        if (f.pcLocal && f.toggleKey === "storage" && !hasConnectedPhone)
            return status(qsTr("Opt-in on Home"), "off")
        if (!hasConnectedPhone)
            return { label: "", tone: "neutral", visible: false }
        if (f.toggleKey && deviceTogglesMap[f.toggleKey] !== true)
            return status(qsTr("Off on Home"), "off")
        const feature = featureNames[f.id] !== undefined ? featureNames[f.id] : f.capKey
        if (f.capKey && feature) {
            const s = Devices.featureState(deviceId, feature) || {}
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
        target: Devices
        function onTogglesRevisionChanged() { page.syncSelectedDevice() }
    }
    Connections {
        target: AppController
        function onHasDevicesChanged() { page.syncSelectedDevice() }
        function onCapsRevisionChanged() { page.syncSelectedDevice() }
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
                delegate: FeatureCard {
                    guide: page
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
