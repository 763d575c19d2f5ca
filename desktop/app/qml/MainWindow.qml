import QtQuick
import app.vellumtide

// The main window: as a frame, its size limits, where it opens (its placement remembers its place across
// runs and screens) and the system backdrop switched without a flash; inside it the layers painted behind
// all content, the navigation rail, title bar and one page at a time (or the first-run screens), the prompt
// sheets, the doctor, the command palette, the caption buttons and the toast. The root loads it only while
// it is open.
NativeWindow {
    id: window

    title: "Vellumtide"
    minimumWidth: Theme.layout.minWindow[0]
    minimumHeight: Theme.layout.minWindow[1]
    width: placement.normalWidth
    height: placement.normalHeight
    darkFrame: Theme.dark
    captionHeight: Theme.topBarHeight
    backdrop: micaApplied
    acrylic: Theme.glass && !Theme.amoled
    // Qt's own dialogs drawn in this window (the file and folder pickers) take the window's palette: the theme's
    // colours, so they turn dark and light with it.
    palette.window: Theme.surfaceContainerHigh
    palette.windowText: Theme.surfaceContent
    palette.base: Theme.surface
    palette.alternateBase: Theme.surfaceContainer
    palette.text: Theme.surfaceContent
    palette.button: Theme.surfaceContainer
    palette.buttonText: Theme.surfaceContent
    palette.highlight: Theme.primary
    palette.highlightedText: Theme.primaryContent
    palette.light: Qt.lighter(Theme.surfaceContainerHigh, 1.2)
    palette.midlight: Theme.surfaceContainerHigh
    palette.mid: Theme.outline
    palette.dark: Qt.darker(Theme.surfaceContainer, 1.3)
    palette.shadow: Qt.darker(Theme.surface, 2)

    readonly property bool wantBackdrop: Qt.platform.os === "windows" && systemBackdropSupported
                                         && (Preferences.backdrop || Theme.glass) && !Theme.amoled && !Theme.hive
    property bool micaApplied: false
    property bool micaVisible: false
    readonly property color windowSurface: {
        if (Theme.inkstone || Theme.amoled || Theme.hive)
            return Theme.surface
        const a = Theme.isPhoneSeed ? (Theme.dark ? 0.22 : 0.30) : (Theme.dark ? 0.12 : 0.18)
        return Qt.tint(Theme.surface, Theme.alpha(Theme.primaryContainer, a))
    }
    readonly property bool shownInFront: active && visible && visibility !== Window.Minimized
                                         && visibility !== Window.Hidden

    // --- where the window opens, and what it stores ----------------------------------------------------
    WindowPlacement {
        id: placement
        window: window
        preferences: WindowPreferences
        // Whoever sizes the window from outside (the tests) waits for this: a size set before it is put back.
        onPlaced: console.info("main window placed")
    }
    function restoreAndBringToFront() { placement.restoreAndBringToFront() }
    function saveWindowState() { placement.save() }

    // True until 140 ms after the last change of width or height: the pages hold their animations still meanwhile.
    readonly property bool resizing: resizeSettle.running
    Timer {
        id: resizeSettle
        interval: 140
    }
    onWidthChanged: resizeSettle.restart()
    onHeightChanged: resizeSettle.restart()
    onResizingChanged: console.info("main window resizing:", resizing)

    // The first picture at each new size is logged once it is out: until then the screen still shows the old
    // size's picture, which whoever reads the screen (the tests) must not take for the new layout.
    property string drawnSize: ""
    onFrameSwapped: {
        const size = width + "x" + height
        if (size === drawnSize)
            return
        drawnSize = size
        console.info("window drawn at", size)
    }

    // --- system backdrop: translucent only once it is in place, opaque again before it goes ----------
    function followBackdrop() {
        if (wantBackdrop) {
            micaRelease.stop()
            micaApplied = true
            micaSettle.restart()
        } else {
            micaSettle.stop()
            micaVisible = false
            micaRelease.restart()
        }
    }

    onWantBackdropChanged: followBackdrop()
    Connections {
        target: Preferences
        function onBackdropChanged() {
            window.followBackdrop()
        }
    }
    Timer {
        id: micaSettle
        interval: 220
        onTriggered: window.micaVisible = window.wantBackdrop
    }
    Timer {
        id: micaRelease
        interval: Theme.fadeNormal + 60
        onTriggered: window.micaApplied = window.wantBackdrop
    }

    // --- focus and the shared comb clock -------------------------------------------------------------
    Binding {
        target: Theme
        property: "combClockRunning"
        value: window.shownInFront
    }

    function keepFocus() {
        if (!activeFocusItem)
            contentItem.forceActiveFocus()
    }

    onActiveChanged: {
        if (active) {
            Appearance.refreshToastsEnabled()
            keepFocus()
        }
    }
    onActiveFocusItemChanged: {
        if (!activeFocusItem)
            Qt.callLater(keepFocus)
    }
    Component.onCompleted: {
        followBackdrop()
        keepFocus()
        nav.start()
        promptSheets.syncPromptSheets()
    }
    // Closed to the tray, the window goes whole: its pages, their caches and its scene graph with it.
    Component.onDestruction: console.info("main window destroyed")

    WindowLayers {
        window: window
    }

    // ================================================================================================
    // Navigation: the page shown, the rail, the title bar, the page area and the first-run screens.
    // ================================================================================================

    // What the navigation, the prompt sheets and the shortcuts read and call: the application controller;
    // tests hand in a stand-in with the same members. `prompts` likewise holds what phones asked of this PC,
    // `devices` lists the paired devices, and `deviceActions` is what acts on one phone.
    property var bridge: AppController
    // The features guide's reader and highlight, which the navigation follows.
    property var guide: Guide
    property var prompts: Prompts
    property var deviceActions: Devices
    property var devices: DeviceList
    // The Connection Doctor the navigation runs and whose requests open its sheet; tests hand in a stand-in.
    property var doctor: Doctor
    // The command palette the shortcuts and the Commands button open (not `palette`: every window has one).
    property var commandPalette: Commands
    // The pairing and conversation objects come with the pairing panel and the messages page; until then the
    // window runs without them (tests hand in stand-ins).
    property var pairing: typeof Pairing !== "undefined" ? Pairing : null
    property var messages: typeof Messages !== "undefined" ? Messages : null

    readonly property bool showWalkthrough: bridge.status === "ready" && WalkthroughPreferences.walkthroughCompleted !== true
    readonly property bool welcome: bridge.status !== "ready" || showWalkthrough
    property alias page: nav.page
    readonly property alias navigation: nav
    readonly property alias pageEntry: nav.pageEntry
    readonly property alias currentDeviceId: nav.currentDeviceId
    readonly property alias currentDeviceName: nav.currentDeviceName

    Navigation {
        id: nav
        window: window
        pageLoader: pageArea.loader
    }

    Rail {
        id: rail
        window: window
        height: parent.height
    }

    Item {
        id: main

        x: rail.width
        width: parent.width - rail.width
        height: parent.height
        visible: !window.welcome

        TitleBar {
            id: topBar
            window: window
            width: main.width - captionButtons.width
        }
        PageArea {
            id: pageArea
            window: window
            y: topBar.height
            width: main.width
            height: main.height - topBar.height
        }
    }

    // --- first run -------------------------------------------------------------------------------------
    Loader {
        id: welcomeLoader

        objectName: "welcomeLoader"
        anchors.fill: parent
        active: window.bridge.status !== "ready"
        source: active ? "qrc:/qt/qml/app/vellumtide/qml/pages/WelcomePage.qml" : ""
    }
    Loader {
        id: walkthroughLoader

        objectName: "walkthroughLoader"
        anchors.fill: parent
        active: window.showWalkthrough
        source: active ? "qrc:/qt/qml/app/vellumtide/qml/pages/WalkthroughPage.qml" : ""
        onLoaded: {
            console.info("walkthrough shown")
            nav.wirePage(item, true)
        }
    }

    // ================================================================================================
    // Overlays: the connection doctor, the command palette, the prompt sheets and the caption buttons.
    // ================================================================================================

    // The doctor's sheet is loaded on the first request and then kept for the life of the window.
    Loader {
        id: doctorLoader

        objectName: "doctorLoader"
        property bool openOnLoad: false
        anchors.fill: parent
        active: false
        source: active ? "qrc:/qt/qml/app/vellumtide/qml/components/DoctorSheet.qml" : ""
        onLoaded: {
            if (openOnLoad)
                item.open()
            openOnLoad = false
        }
    }
    Connections {
        target: window.doctor
        ignoreUnknownSignals: true
        function onDoctorRequested() {
            if (doctorLoader.active && doctorLoader.item) {
                doctorLoader.item.open()
            } else {
                doctorLoader.openOnLoad = true
                doctorLoader.active = true
            }
        }
    }

    // The overlay comes with the palette's actions; without them the window says so.
    function openCommandPalette() {
        if (typeof commandPalette.openCommandPalette === "function")
            commandPalette.openCommandPalette()
        else
            toast.show(qsTr("The command palette isn't available on this PC yet."))
    }
    function toggleCommandPalette() {
        if (commandPalette.commandPaletteOpen === true) {
            if (typeof commandPalette.closeCommandPalette === "function")
                commandPalette.closeCommandPalette()
        } else {
            openCommandPalette()
        }
    }
    Shortcut {
        sequences: ["Ctrl+K", "Ctrl+P"]
        context: Qt.WindowShortcut
        onActivated: window.toggleCommandPalette()
    }
    Loader {
        id: commandPaletteLoader

        objectName: "commandPaletteLoader"
        anchors.fill: parent
        active: window.commandPalette.commandPaletteOpen === true
        source: active ? "qrc:/qt/qml/app/vellumtide/qml/components/CommandPalette.qml" : ""
    }

    function openPairing() { promptSheets.openPairing() }
    PromptSheets {
        id: promptSheets
        window: window
    }

    CaptionButtons {
        id: captionButtons

        objectName: "captionButtons"
        window: window
        anchors.top: parent.top
        anchors.right: parent.right
        z: 1000
    }

    // The window's only toast, above the pages and the prompt sheets. It belongs to the window: a message
    // that arrives while the window is closed to the tray is not kept for later.
    Toast {
        id: toast
        objectName: "toast"
        onActionTriggered: AppController.runClipSuggestion()
    }
    Connections {
        target: AppController
        function onToast(message) {
            toast.show(message)
        }
        function onToastWithAction(message, actionLabel) {
            toast.showWithAction(message, actionLabel)
        }
    }
    // The storage clean-ups say what failed, and when clearing everything is done.
    Connections {
        target: Retention
        function onToast(message) {
            toast.show(message)
        }
    }
}
