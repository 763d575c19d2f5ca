import QtQuick
import app.vellumtide

// Program-wide behaviour: language, starting at login, the tray, the island and its triggers, battery
// alerts, and the clipboard switches.
Column {
    id: section

    property Item page
    readonly property bool shown: page.currentSection === "general"
    readonly property var storedLanguage: {
        const langs = page.languages
        for (let i = 0; i < langs.length; ++i) {
            if (langs[i].code === Preferences.language && langs[i].code !== "en")
                return langs[i]
        }
        return null
    }
    readonly property var islandTriggers: [
        { key: "calls", label: qsTr("Calls"), icon: Icons.call },
        { key: "transfers", label: qsTr("Transfers"), icon: Icons.send },
        { key: "media", label: qsTr("Media"), icon: Icons.music },
        { key: "notifications", label: qsTr("Alerts"), icon: Icons.bell }
    ]

    objectName: "section_general"
    visible: shown
    width: shown ? parent.width : 0
    spacing: Theme.gutter

    function triggerOn(key) {
        switch (key) {
        case "calls": return IslandPreferences.vellumIslandCalls
        case "transfers": return IslandPreferences.vellumIslandTransfers
        case "media": return IslandPreferences.vellumIslandMedia
        }
        return IslandPreferences.vellumIslandNotifications
    }

    function setTrigger(key, on) {
        switch (key) {
        case "calls": IslandPreferences.vellumIslandCalls = on; return
        case "transfers": IslandPreferences.vellumIslandTransfers = on; return
        case "media": IslandPreferences.vellumIslandMedia = on; return
        }
        IslandPreferences.vellumIslandNotifications = on
    }

    function toggleTrigger(key) {
        setTrigger(key, !triggerOn(key))
    }

    Card {
        width: section.width

        Column {
            width: parent.width

            ListRow {
                objectName: "languageRow"
                width: parent.width
                iconPath: Icons.globe
                title: qsTr("Language")
                description: page.linux ? qsTr("Vellumtide follows the system unless you pick one.")
                                        : qsTr("Vellumtide follows Windows unless you pick one.")
                Segmented {
                    objectName: "languageChoice"
                    options: [
                        { value: "", label: qsTr("System") },
                        { value: "en", label: "English" },
                        section.storedLanguage !== null
                            ? { value: section.storedLanguage.code, label: section.storedLanguage.name }
                            : { value: "more", label: qsTr("More") }
                    ]
                    value: Preferences.language
                    onPicked: v => {
                        if (v === "" || v === "en")
                            Preferences.language = v
                        else
                            page.languageSheet.open()
                    }
                }
            }
            Divider { width: parent.width }
            PairRow {
                objectName: "startupPairRow"
                width: parent.width
                leftRow: ToggleRow {
                    objectName: "startWinRow"
                    iconPath: Icons.power
                    title: page.linux ? qsTr("Start at login") : qsTr("Start with Windows")
                    description: qsTr("Launch in the tray when you sign in.")
                    checked: Preferences.startWithWindows
                    onToggled: on => Preferences.startWithWindows = on
                }
                rightRow: ToggleRow {
                    objectName: "stayTrayRow"
                    readonly property bool mac: Qt.platform.os === "osx" || Qt.platform.os === "macos"
                    iconPath: Icons.window
                    title: qsTr("Stay in system tray")
                    description: qsTr("Keep running when the window is closed.")
                    opacity: mac ? 0.5 : 1
                    switchEnabled: !mac
                    checked: Preferences.closeToTray
                    onToggled: on => { if (!mac) Preferences.closeToTray = on }
                }
            }
            Divider { width: parent.width }
            PairRow {
                objectName: "islandBatteryPairRow"
                width: parent.width
                leftRow: ToggleRow {
                    objectName: "islandRow"
                    iconPath: Icons.island
                    title: qsTr("Vellum Island")
                    description: qsTr("Top-screen pill for calls, transfers & media.")
                    checked: IslandPreferences.vellumIsland
                    onToggled: on => IslandPreferences.vellumIsland = on
                }
                rightRow: ToggleRow {
                    objectName: "batteryAlertsRow"
                    iconPath: Icons.battery
                    title: qsTr("Battery alerts")
                    description: qsTr("Notify when phone battery is low or full.")
                    checked: Preferences.batteryAlerts
                    onToggled: on => Preferences.batteryAlerts = on
                }
            }
            Divider { width: parent.width; visible: islandTriggersBlock.visible }
            Item {
                id: islandTriggersBlock

                objectName: "islandTriggersBlock"
                visible: IslandPreferences.vellumIsland
                width: parent.width
                height: islandTriggersRow.implicitHeight

                ListRow {
                    id: islandTriggersRow

                    objectName: "islandTriggersRow"
                    width: parent.width
                    title: qsTr("Island triggers")
                    description: qsTr("Choose when the top pill appears.")

                    Row {
                        spacing: 8
                        Repeater {
                            model: section.islandTriggers
                            delegate: Rectangle {
                                id: trigChip

                                required property var modelData
                                readonly property bool active: section.triggerOn(modelData.key)

                                objectName: "trigChip_" + modelData.key
                                height: 30
                                width: trigContent.width + 16
                                radius: 15
                                border.width: 1
                                color: active ? (Theme.glass ? Theme.alpha(Theme.primary, 0.16) : Theme.secondaryContainer)
                                              : (Theme.glass ? Theme.tileColor : Theme.surfaceContainerHigh)
                                border.color: active ? Theme.primary : Theme.cardBorder
                                Behavior on color { ColorAnimation { duration: 150 } }
                                Behavior on border.color { ColorAnimation { duration: 150 } }

                                MouseArea {
                                    anchors.fill: parent
                                    cursorShape: Qt.PointingHandCursor
                                    onClicked: section.toggleTrigger(trigChip.modelData.key)
                                }

                                Row {
                                    id: trigContent
                                    anchors.centerIn: parent
                                    spacing: 5
                                    Icon {
                                        width: 13
                                        height: 13
                                        stroke: 1.9
                                        path: trigChip.modelData.icon
                                        color: trigChip.active ? Theme.primary : Theme.surfaceContentVariant
                                        anchors.verticalCenter: parent.verticalCenter
                                    }
                                    Txt {
                                        role: "caption"
                                        weight: 600
                                        color: trigChip.active ? Theme.surfaceContent : Theme.surfaceContentVariant
                                        text: trigChip.modelData.label
                                        anchors.verticalCenter: parent.verticalCenter
                                    }
                                    Item {
                                        width: 46 * 0.72
                                        height: 28 * 0.72
                                        anchors.verticalCenter: parent.verticalCenter
                                        Toggle {
                                            anchors.centerIn: parent
                                            scale: 0.72
                                            checked: trigChip.active
                                            label: trigChip.modelData.label
                                            onToggled: on => section.setTrigger(trigChip.modelData.key, on)
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
            Divider { width: parent.width; visible: batteryThresholdBlock.visible }
            ListRow {
                id: batteryThresholdBlock

                objectName: "batteryThresholdBlock"
                visible: Preferences.batteryAlerts
                width: parent.width
                iconPath: Icons.bolt
                title: qsTr("Full charge target")
                description: qsTr("Alert at 100%, or at 80% if your phone has battery protection enabled.")
                Segmented {
                    options: [
                        { value: "100", label: qsTr("100% (Standard)") },
                        { value: "80", label: qsTr("80% (Protect battery)") }
                    ]
                    value: Preferences.batteryFullThreshold <= 80 ? "80" : "100"
                    onPicked: v => Preferences.batteryFullThreshold = Number(v)
                }
            }
            Divider { width: parent.width }
            ToggleRow {
                width: parent.width
                iconPath: Icons.clipboard
                title: qsTr("Sync clipboard to phone")
                description: qsTr("Share copied text and images with your phone.")
                checked: ClipboardPreferences.autoClipboard
                onToggled: on => ClipboardPreferences.autoClipboard = on
            }
            Divider { width: parent.width }
            ToggleRow {
                width: parent.width
                iconPath: Icons.clipboard
                title: qsTr("Clipboard follows control")
                description: qsTr("Send your clipboard to the phone when you start controlling it, or when the mouse moves into its window.")
                checked: ClipboardPreferences.flowFollowClipboard
                onToggled: on => ClipboardPreferences.flowFollowClipboard = on
            }
            Divider { width: parent.width }
            PairRow {
                objectName: "copyPairRow"
                width: parent.width
                leftRow: ToggleRow {
                    objectName: "copyOtpRow"
                    iconPath: Icons.lock
                    title: qsTr("Copy one-time codes")
                    description: qsTr("Auto-copy verification codes from texts.")
                    checked: ClipboardPreferences.autoCopyOtp
                    onToggled: on => ClipboardPreferences.autoCopyOtp = on
                }
                rightRow: ToggleRow {
                    objectName: "copyFilesRow"
                    iconPath: Icons.copy
                    title: qsTr("Copy received files")
                    description: qsTr("Ready to Ctrl+V incoming files anywhere.")
                    available: AppController.featureBuilt("copyReceivedFiles")
                    checked: ClipboardPreferences.clipboardAutoCopyReceivedFiles
                    onToggled: on => ClipboardPreferences.clipboardAutoCopyReceivedFiles = on
                }
            }
            Divider { width: parent.width }
            ToggleRow {
                width: parent.width
                iconPath: Icons.openExternal
                title: qsTr("Suggest clipboard actions")
                description: qsTr("Open links, maps, numbers & emails from phone clips.")
                checked: ClipboardPreferences.suggestClipboardActions
                onToggled: on => ClipboardPreferences.suggestClipboardActions = on
            }
        }
    }
}
