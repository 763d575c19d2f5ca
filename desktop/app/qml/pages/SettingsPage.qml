import QtQuick
import app.vellumtide

// The settings page: nine categories, one section shown at a time, chosen from a rail beside the content
// in a wide window or from a row of pills above it in a narrow one. Every control writes its setting at
// once; the page keeps only what is on screen.
Item {
    id: page

    objectName: "settingsPage"

    // Set by the main window once loaded; the page is visible only while it is true.
    property bool active: false
    property string currentSection: "appearance"
    property int selectedDeviceIndex: 0
    readonly property bool wideLayout: width >= 680
    readonly property bool linux: Qt.platform.os === "linux"
    readonly property var categories: [
        { id: "appearance", title: qsTr("Appearance"), icon: Icons.palette },
        { id: "general", title: qsTr("General"), icon: Icons.laptop },
        { id: "devices", title: qsTr("Devices"), icon: Icons.phone },
        { id: "camera_audio", title: qsTr("Camera & Audio"), icon: Icons.video },
        { id: "notifications", title: qsTr("Notifications"), icon: Icons.bell },
        { id: "files_sync", title: qsTr("Files & Sync"), icon: Icons.folder },
        { id: "shortcuts", title: qsTr("Shortcuts & Rules"), icon: Icons.bolt },
        { id: "storage", title: qsTr("Storage & Privacy"), icon: Icons.clipboardList },
        { id: "connection", title: qsTr("Connection & About"), icon: Icons.wifi }
    ]
    readonly property var activeCategoryObj: {
        for (let i = 0; i < categories.length; ++i) {
            if (categories[i].id === currentSection)
                return categories[i]
        }
        return categories[0]
    }
    // Read once: the list does not change while the program runs.
    readonly property var languages: typeof Preferences.languages === "function" ? Preferences.languages() : []

    // --- the devices section's toggle tables ------------------------------------------------------------
    readonly property var toggleNames: ({
        notifications: qsTr("Notifications"),
        messages: qsTr("Messages"),
        calls: qsTr("Calls"),
        contacts: qsTr("Contacts"),
        clipboard: qsTr("Clipboard"),
        files: qsTr("Files"),
        recordings: qsTr("Voice recordings"),
        media: qsTr("Media controls"),
        photos: qsTr("Photos"),
        toggles: qsTr("Phone controls"),
        pc_actions: qsTr("Lock, sleep & wake PC"),
        mirroring: qsTr("Screen mirroring"),
        pc_mirror: qsTr("Share PC screen to phone"),
        webcam: qsTr("Webcam"),
        mic: qsTr("Phone as microphone"),
        storage: linux ? qsTr("File manager integration") : qsTr("File Explorer integration"),
        remote_input: qsTr("Remote mouse, keyboard & Deck"),
        commands: qsTr("Run Deck shell commands"),
        remote_files: qsTr("Remote PC file access")
    })
    readonly property var toggleIcons: ({
        notifications: Icons.bell,
        messages: Icons.messages,
        calls: Icons.call,
        contacts: Icons.person,
        clipboard: Icons.clipboard,
        files: Icons.send,
        recordings: Icons.mic,
        media: Icons.music,
        photos: Icons.photo,
        toggles: Icons.phone,
        pc_actions: Icons.lock,
        mirroring: Icons.mirror,
        pc_mirror: Icons.laptop,
        webcam: Icons.video,
        mic: Icons.mic,
        storage: Icons.folder,
        remote_input: Icons.deck,
        commands: Icons.terminal,
        remote_files: Icons.globe
    })
    readonly property var toggleDescriptions: ({
        pc_mirror: qsTr("Allow this phone to view this PC's screen."),
        commands: qsTr("Only enable for a phone you trust.")
    })
    readonly property var toggleGroups: [
        { title: qsTr("Calls, messages & notifications"), keys: ["notifications", "messages", "calls", "contacts"] },
        { title: qsTr("Files, photos & clipboard"),
          keys: ["clipboard", "files", "photos", "recordings", "storage", "remote_files"] },
        { title: qsTr("Screen, camera & control"),
          keys: ["media", "toggles", "mirroring", "pc_mirror", "webcam", "pc_actions", "remote_input", "commands"] }
    ]
    readonly property var allGroupedKeys: {
        let keys = []
        for (let i = 0; i < toggleGroups.length; ++i)
            keys = keys.concat(toggleGroups[i].keys)
        return keys
    }
    // The data kept on this PC, counted in the background.
    readonly property var retentionSummary: Retention.dataRetentionSummary || ({})

    signal pairRequested()

    visible: active

    // --- helpers the sections share ---------------------------------------------------------------------
    function groupTogglesFor(allToggles, groupKeys, isLastGroup, allGroupKeys) {
        if (!allToggles || allToggles.length === 0)
            return []
        const out = []
        for (let k = 0; k < groupKeys.length; ++k) {
            for (let i = 0; i < allToggles.length; ++i) {
                if (allToggles[i].name === groupKeys[k]) {
                    out.push(allToggles[i])
                    break
                }
            }
        }
        if (isLastGroup) {
            for (let i = 0; i < allToggles.length; ++i) {
                if (allGroupKeys.indexOf(allToggles[i].name) < 0)
                    out.push(allToggles[i])
            }
        }
        return out
    }

    function underscoresToSpaces(value) {
        return value === undefined || value === null ? "" : String(value).replace(/_/g, " ")
    }

    function formatTrigger(value) {
        switch (value) {
        case "phone_connected": return qsTr("When phone connects")
        case "phone_disconnected": return qsTr("When phone disconnects")
        case "call_ringing": return qsTr("When phone rings")
        case "call_ended": return qsTr("When call ends")
        case "battery_low": return qsTr("When phone battery is low")
        case "battery_charged": return qsTr("When phone is charged")
        }
        return underscoresToSpaces(value)
    }

    function formatAction(value) {
        switch (value) {
        case "lock_pc": return qsTr("Lock this PC")
        case "sleep_pc": return qsTr("Sleep this PC")
        case "pause_pc_media":
        case "pause_media": return qsTr("Pause PC media")
        case "resume_pc_media":
        case "resume_media": return qsTr("Resume PC media")
        case "mute_pc": return qsTr("Mute PC audio")
        case "unmute_pc": return qsTr("Unmute PC audio")
        case "run_command": return qsTr("Run command")
        case "notify":
        case "show_toast": return qsTr("Show notification")
        }
        return underscoresToSpaces(value)
    }

    // A key press as a hotkey text ("Ctrl+Alt+K"), or empty text when it makes none: modifiers alone,
    // Escape and Tab (they keep their meaning), presses without a modifier and keys without a name.
    function formatKeyCombo(event) {
        const key = event.key
        if (key === Qt.Key_Control || key === Qt.Key_Shift || key === Qt.Key_Alt || key === Qt.Key_Meta
                || key === Qt.Key_unknown)
            return ""
        if (key === Qt.Key_Escape || key === Qt.Key_Tab || key === Qt.Key_Backtab)
            return ""
        const mods = []
        if (event.modifiers & Qt.ControlModifier)
            mods.push("Ctrl")
        if (event.modifiers & Qt.AltModifier)
            mods.push("Alt")
        if (event.modifiers & Qt.ShiftModifier)
            mods.push("Shift")
        if (event.modifiers & Qt.MetaModifier)
            mods.push(linux ? "Super" : "Win")
        if (mods.length === 0)
            return ""
        let name = ""
        if (key === Qt.Key_Space)
            name = "Space"
        else if (key >= Qt.Key_A && key <= Qt.Key_Z)
            name = String.fromCharCode(key)
        else if (key >= Qt.Key_0 && key <= Qt.Key_9)
            name = String.fromCharCode(key)
        else if (key >= Qt.Key_F1 && key <= Qt.Key_F12)
            name = "F" + (key - Qt.Key_F1 + 1)
        if (name === "")
            return ""
        return mods.concat([name]).join("+")
    }

    function formatRetentionBytes(bytes) {
        const n = Number(bytes)
        const b = isFinite(n) ? n : 0
        const k = 1024
        if (b <= 0)
            return qsTr("%1 B").arg(0)
        if (b < k)
            return qsTr("%1 B").arg(b)
        if (b < k * k)
            return qsTr("%1 KB").arg(Math.max(1, Math.round(b / k)))
        const loc = Qt.locale()
        if (b < k * k * k)
            return qsTr("%1 MB").arg(Number(b / (k * k)).toLocaleString(loc, "f", 1))
        if (b < k * k * k * k)
            return qsTr("%1 GB").arg(Number(b / (k * k * k)).toLocaleString(loc, "f", 1))
        return qsTr("%1 TB").arg(Number(b / (k * k * k * k)).toLocaleString(loc, "f", 1))
    }

    function summaryNumber(field) {
        const n = Number(retentionSummary[field])
        return isFinite(n) ? n : 0
    }

    function sectionFor(alias) {
        switch (alias) {
        case "camera": return "camera_audio"
        case "clipboard": return "files_sync"
        case "surfaces":
        case "automation": return "shortcuts"
        }
        return alias
    }

    // The camera section's preview is fed while the section shows in a visible, unminimised window.
    readonly property bool webcamPreviewWanted: active && currentSection === "camera_audio" && Window.window !== null
                                                && Window.window.visible && Window.window.visibility !== Window.Minimized
    onWebcamPreviewWantedChanged: Webcam.setPreviewVisible("settings", webcamPreviewWanted)
    Component.onDestruction: Webcam.setPreviewVisible("settings", false)

    function syncSectionSideEffects() {
        if (active && (currentSection === "storage" || currentSection === "appearance"))
            Retention.refreshDataRetention()
    }

    function followHighlight() {
        const target = Guide.highlightTarget
        if (typeof target !== "string" || !target.startsWith("settings:"))
            return
        const parts = target.split(":")
        if (parts.length >= 2)
            currentSection = sectionFor(parts[1])
    }

    onActiveChanged: {
        if (active)
            console.info("settings section shown:", currentSection)
        syncSectionSideEffects()
    }
    onCurrentSectionChanged: {
        if (active)
            console.info("settings section shown:", currentSection)
        contentFlickable.contentY = 0
        syncSectionSideEffects()
        if (Theme.reduceMotion) {
            sectionAnimation.stop()
            column.opacity = 1.0
            column.sectionTranslate = 0
            return
        }
        column.opacity = 0.35
        column.sectionTranslate = 5
        Qt.callLater(() => sectionAnimation.restart())
    }
    Component.onCompleted: {
        Webcam.setPreviewVisible("settings", webcamPreviewWanted)
        if (active)
            syncSectionSideEffects()
    }

    Connections {
        target: Guide
        function onHighlightTargetChanged() { page.followHighlight() }
    }

    Connections {
        target: page.Window.window
        ignoreUnknownSignals: true
        function onVisibilityChanged() { page.syncSectionSideEffects() }
    }

    Connections {
        target: DeviceList
        function onCountChanged() {
            if (page.selectedDeviceIndex >= DeviceList.count)
                page.selectedDeviceIndex = Math.max(0, DeviceList.count - 1)
        }
    }

    ParallelAnimation {
        id: sectionAnimation
        NumberAnimation {
            target: column; property: "opacity"; from: 0.45; to: 1.0; duration: 120; easing.type: Easing.OutCubic
        }
        NumberAnimation {
            target: column; property: "sectionTranslate"; from: 5; to: 0; duration: 135; easing.type: Easing.OutCubic
        }
    }

    // A section, made the first time it shows and kept: the page opens with only the section it shows built.
    // Made by its address, so a section never shown is not even compiled.
    component SectionSlot: Loader {
        required property Item owner
        required property string section
        required property string file
        readonly property bool current: owner.currentSection === section

        visible: current
        onCurrentChanged: make()
        Component.onCompleted: make()
        function make() {
            if (current && status === Loader.Null)
                setSource("qrc:/qt/qml/app/vellumtide/qml/pages/settings/" + file + ".qml", { page: owner })
        }
    }

    // --- category rail (wide) ---------------------------------------------------------------------------
    CategoryRail {
        id: categoryRail
        page: page
    }

    Rectangle {
        visible: page.wideLayout
        x: categoryRail.x + 232 + 16
        y: Theme.contentPadding
        width: 1
        height: page.height - 2 * Theme.contentPadding
        color: Theme.outlineVariant
        opacity: 0.6
    }

    // --- category pills (narrow) ------------------------------------------------------------------------
    CategoryPills { page: page }

    // --- content ----------------------------------------------------------------------------------------
    Flickable {
        id: contentFlickable

        objectName: "contentFlickable"
        x: page.wideLayout ? categoryRail.x + 232 + 33 : 0
        y: page.wideLayout ? 0 : 12 + 38 + 8
        width: page.width - x
        height: page.height - y
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        contentHeight: column.height + 2 * Theme.contentPadding

        Column {
            id: column

            property real sectionTranslate: 0

            objectName: "settingsColumn"
            width: Math.min(840, contentFlickable.width - 2 * Theme.contentPadding)
            x: Math.max(Theme.contentPadding, Math.round((contentFlickable.width - width) / 2))
            y: Theme.contentPadding
            spacing: Theme.gutter
            transform: Translate { y: column.sectionTranslate }

            SectionHeader {
                width: column.width
                page: page
            }

            SectionSlot { owner: page; width: column.width; section: "appearance"; file: "AppearanceSection" }
            SectionSlot { owner: page; width: column.width; section: "general"; file: "GeneralSection" }
            SectionSlot { owner: page; width: column.width; section: "devices"; file: "DevicesSection" }
            SectionSlot { owner: page; width: column.width; section: "camera_audio"; file: "CameraAudioSection" }
            SectionSlot { owner: page; width: column.width; section: "notifications"; file: "NotificationsSection" }
            SectionSlot { owner: page; width: column.width; section: "files_sync"; file: "FilesSyncSection" }
            SectionSlot { owner: page; width: column.width; section: "shortcuts"; file: "ShortcutsSection" }
            SectionSlot { owner: page; width: column.width; section: "storage"; file: "StorageSection" }
            SectionSlot { owner: page; width: column.width; section: "connection"; file: "ConnectionSection" }
        }
    }

    // --- sheets -----------------------------------------------------------------------------------------
    LanguageSheet { id: languageSheet; page: page }
    HotspotSheet { id: hotspotSheet }
    UnpairSheet { id: unpairSheet }
    ClearOneSheet { id: clearOneSheet }
    ClearEverythingSheet { id: clearEverythingSheet }
    FolderSyncSheet { id: folderSyncSheet }
    MicOutputSheet { id: micOutputSheet }

    property alias languageSheet: languageSheet
    property alias hotspotSheet: hotspotSheet
    property alias unpairSheet: unpairSheet
    property alias clearOneSheet: clearOneSheet
    property alias clearEverythingSheet: clearEverythingSheet
    property alias folderSyncSheet: folderSyncSheet
    property alias micOutputSheet: micOutputSheet

    // Where the main window points at something on this page.
    Rectangle {
        objectName: "highlightFrame"
        anchors.fill: parent
        anchors.margins: 10
        radius: Theme.radiusLg
        color: "transparent"
        border.width: 2
        border.color: Theme.primary
        opacity: String(Guide.highlightTarget).startsWith("settings:") ? 1 : 0
        visible: opacity > 0
        z: 90
        Behavior on opacity { NumberAnimation { duration: Theme.fadeFast } }
    }

}
