import QtQuick
import app.vellumtide

// Connection tools and the facts of this installation: the doctor, mobile data, waking this PC, the
// local API, version and updates, logs, and the ways back to the walkthrough and the guide.
Column {
    id: section

    property Item page
    readonly property bool shown: page.currentSection === "connection"
    readonly property string wakeState: Wake.wakeState
    readonly property string wakeAdapter: Wake.wakeAdapter
    readonly property bool nightly: UpdatePreferences.updateChannel === "nightly"
    // The version ready to install; none until the updater offers one.
    readonly property string updateVersion: typeof Updates.updateVersion === "string" ? Updates.updateVersion : ""

    objectName: "section_connection"
    visible: shown
    width: shown ? parent.width : 0
    spacing: Theme.gutter

    Card {
        width: section.width

        Column {
            width: parent.width

            ListRow {
                width: parent.width
                iconPath: Icons.wifi
                title: qsTr("Connection Doctor")
                description: qsTr("Diagnose and fix firewall, network, or VPN issues.")
                Button {
                    variant: "tonal"
                    size: "sm"
                    text: qsTr("Check")
                    onClicked: Doctor.runDoctor()
                }
            }
            Divider { width: parent.width }
            ToggleRow {
                width: parent.width
                iconPath: Icons.signal
                title: qsTr("Connect over mobile data")
                description: qsTr("Stay connected over LTE/5G or relay when away from Wi-Fi.")
                label: ""
                checked: Preferences.awayMode
                onToggled: on => Preferences.awayMode = on
            }
            Divider { width: parent.width }
            ListRow {
                objectName: "wakeRow"
                width: parent.width
                iconPath: Icons.power
                title: qsTr("Wake from your phone")
                description: {
                    if (section.wakeState === "none" || section.wakeAdapter === "")
                        return qsTr("No active network adapter found.")
                    if (section.wakeState === "enabled")
                        return Qt.platform.os === "linux" ? qsTr("%1 · Wake-on-LAN ready.").arg(section.wakeAdapter)
                                                          : qsTr("%1 · Wake on Magic Packet ready.").arg(section.wakeAdapter)
                    return Qt.platform.os === "linux"
                           ? qsTr("%1 · Turn on Wake-on-LAN for it (ethtool's wol g).").arg(section.wakeAdapter)
                           : qsTr("%1 · Enable Wake on Magic Packet in Device Manager.").arg(section.wakeAdapter)
                }
                Row {
                    spacing: 6
                    StatusDot {
                        online: section.wakeState === "enabled"
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Txt {
                        role: "bodySmall"
                        muted: true
                        anchors.verticalCenter: parent.verticalCenter
                        text: {
                            switch (section.wakeState) {
                            case "enabled": return qsTr("Ready")
                            case "disabled": return page.linux ? qsTr("Off in the adapter's settings") : qsTr("Off in Windows")
                            case "unknown": return qsTr("Check settings")
                            }
                            return qsTr("No adapter")
                        }
                    }
                }
            }
            Divider { width: parent.width }
            ListRow {
                id: localApiRow
                objectName: "localApiRow"
                width: parent.width
                iconPath: Icons.terminal
                title: qsTr("Local automation API")
                readonly property bool built: AppController.featureBuilt("localApi")
                // Told by the server itself: a port it could not bind is shown as such, never as listening.
                description: {
                    if (!built || !Preferences.localApiEnabled)
                        return qsTr("Local HTTP server (127.0.0.1:%1) for scripts and tools.").arg(Preferences.localApiPort)
                    if (LocalApiStatus.error !== "" && LocalApiStatus.listening)
                        return qsTr("Can't listen on 127.0.0.1:%1: %2 · Still on 127.0.0.1:%3")
                                   .arg(LocalApiStatus.failedPort).arg(LocalApiStatus.error).arg(LocalApiStatus.port)
                    if (LocalApiStatus.error !== "")
                        return qsTr("Can't listen on 127.0.0.1:%1: %2").arg(LocalApiStatus.failedPort).arg(LocalApiStatus.error)
                    if (LocalApiStatus.listening)
                        return qsTr("Listening on 127.0.0.1:%1 · Token in %2").arg(LocalApiStatus.port).arg(Preferences.localApiTokenPath)
                    return qsTr("Starting on 127.0.0.1:%1…").arg(Preferences.localApiPort)
                }
                Row {
                    spacing: 10
                    // Without a server nothing here may look as if it listened.
                    Unavailable {
                        visible: !localApiRow.built
                    }
                    Rectangle {
                        id: localApiPortEdit
                        visible: localApiRow.built
                        objectName: "localApiPortEdit"
                        width: 76
                        height: 32
                        anchors.verticalCenter: parent.verticalCenter
                        radius: Theme.radiusSm
                        color: Theme.surfaceContainerHighest
                        border.width: portInput.activeFocus ? 2 : 1
                        border.color: portInput.activeFocus ? Theme.primary : Theme.outlineVariant
                        TextInput {
                            id: portInput
                            anchors.fill: parent
                            anchors.leftMargin: 8
                            anchors.rightMargin: 8
                            horizontalAlignment: TextInput.AlignHCenter
                            verticalAlignment: TextInput.AlignVCenter
                            font.family: Theme.fontMono
                            font.pixelSize: 12
                            color: Theme.surfaceContent
                            selectionColor: Theme.primaryContainer
                            selectedTextColor: Theme.primaryContainerContent
                            clip: true
                            text: String(Preferences.localApiPort)
                            validator: IntValidator { bottom: 1024; top: 65535 }
                            Accessible.role: Accessible.EditableText
                            Accessible.name: qsTr("Local automation API port")
                            onEditingFinished: {
                                const n = parseInt(text, 10)
                                if (/^\d+$/.test(text) && n >= 1024 && n <= 65535)
                                    Preferences.localApiPort = n
                                text = String(Preferences.localApiPort)
                            }
                        }
                    }
                    Toggle {
                        visible: localApiRow.built
                        anchors.verticalCenter: parent.verticalCenter
                        label: qsTr("Local automation API")
                        checked: Preferences.localApiEnabled
                        onToggled: on => Preferences.localApiEnabled = on
                    }
                }
            }
            Divider { width: parent.width }
            ListRow {
                objectName: "versionRow"
                width: parent.width
                iconPath: Icons.desktop
                title: qsTr("Vellumtide %1").arg(Updates.version)
                description: Updates.updateStatus !== "" ? Updates.updateStatus
                                                               : qsTr("This PC: %1").arg(AppController.deviceName)
                Row {
                    spacing: 8
                    Rectangle {
                        visible: Updates.updateBusy && Updates.updateProgress >= 0
                        anchors.verticalCenter: parent.verticalCenter
                        width: 120
                        height: 4
                        radius: 2
                        color: Theme.surfaceContainerHighest
                        Accessible.role: Accessible.ProgressBar
                        Accessible.name: qsTr("Update download")
                        Rectangle {
                            height: parent.height
                            radius: 2
                            color: Theme.primary
                            width: 120 * Math.min(1, Math.max(0, Updates.updateProgress))
                            Behavior on width {
                                enabled: Theme.moves(targetProperty.object)
                                NumberAnimation { duration: 180 }
                            }
                        }
                    }
                    Spinner {
                        visible: Updates.updateBusy && Updates.updateProgress < 0
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Button {
                        visible: Updates.canUpdate
                        enabled: !Updates.updateBusy
                        anchors.verticalCenter: parent.verticalCenter
                        size: "sm"
                        iconPath: Icons.refresh
                        variant: section.updateVersion !== "" ? "fill" : "tonal"
                        text: section.updateVersion !== "" ? qsTr("Update to %1").arg(section.updateVersion)
                                                                 : qsTr("Check for updates")
                        onClicked: {
                            if (section.updateVersion !== "")
                                Updates.installUpdate()
                            else
                                Updates.checkForUpdates()
                        }
                    }
                    Button {
                        anchors.verticalCenter: parent.verticalCenter
                        variant: "outline"
                        size: "sm"
                        iconPath: Icons.folder
                        text: qsTr("Open logs")
                        onClicked: Qt.openUrlExternally(Shell.logsUrl())
                    }
                }
            }
            Divider { width: parent.width; visible: Updates.canUpdate }
            ToggleRow {
                visible: Updates.canUpdate
                width: parent.width
                iconPath: Icons.refresh
                title: qsTr("Check for updates")
                description: section.nightly ? qsTr("Looks for a new build every couple of hours, and tells your phone.")
                                             : qsTr("Looks for a new release twice a day, and tells your phone.")
                checked: UpdatePreferences.autoUpdate
                onToggled: on => UpdatePreferences.autoUpdate = on
            }
            ListRow {
                visible: Updates.canUpdate
                width: parent.width
                iconPath: Icons.moon
                title: qsTr("Update channel")
                description: section.nightly
                             ? qsTr("The newest build from every couple of hours, with the latest fixes and features, and sometimes new bugs. Back on Stable, this PC keeps its build until the next release is newer.")
                             : qsTr("Releases, tested and less often.")
                Segmented {
                    options: [
                        { value: "stable", label: qsTr("Stable") },
                        { value: "nightly", label: qsTr("Nightly") }
                    ]
                    value: UpdatePreferences.updateChannel
                    onPicked: v => UpdatePreferences.updateChannel = v
                }
            }
            ToggleRow {
                visible: Updates.canUpdate
                enabled: UpdatePreferences.autoUpdate
                opacity: UpdatePreferences.autoUpdate ? 1 : 0.5
                width: parent.width
                iconPath: Icons.download
                title: qsTr("Install updates automatically")
                description: qsTr("When nobody is using the PC and nothing is in progress.")
                checked: UpdatePreferences.installUpdates
                onToggled: on => UpdatePreferences.installUpdates = on
            }
        }
    }

    Card {
        width: section.width

        Column {
            width: parent.width
            ListRow {
                width: parent.width
                iconPath: Icons.compass
                title: qsTr("Setup walkthrough")
                description: qsTr("Re-open the setup guide.")
                Button {
                    variant: "tonal"
                    size: "sm"
                    text: qsTr("Open")
                    onClicked: WalkthroughPreferences.restartWalkthrough()
                }
            }
            Divider { width: parent.width }
            ListRow {
                width: parent.width
                iconPath: Icons.book
                title: qsTr("Features guide")
                description: qsTr("What each feature needs and where to find it.")
                Button {
                    variant: "tonal"
                    size: "sm"
                    text: qsTr("Open")
                    onClicked: AppController.currentPage = "guide"
                }
            }
        }
    }
}
