import QtQuick
import Qt5Compat.GraphicalEffects
import app.vellumtide

// The main window as a frame: size limits, where it opens and how it remembers its place across runs and
// screens, when it saves, the system backdrop switched without a flash, and the layers painted behind all
// content (window surface, Hive comb, Glass ambient layer), and the window's toast. The root loads it only while
// it is open.
NativeWindow {
    id: window

    title: "Vellumtide"
    minimumWidth: Theme.layout.minWindow[0]
    minimumHeight: Theme.layout.minWindow[1]
    width: normalWidth
    height: normalHeight
    darkFrame: Theme.dark
    captionHeight: Theme.topBarHeight
    backdrop: micaApplied
    acrylic: Theme.glass && !Theme.amoled

    // The normal (un-maximised) geometry, its position relative to its screen's top-left corner.
    property string normalScreen: Preferences.windowScreen
    property int normalWidth: Math.max(minimumWidth, Preferences.windowWidth > 0 ? Preferences.windowWidth : 1120)
    property int normalHeight: Math.max(minimumHeight, Preferences.windowHeight > 0 ? Preferences.windowHeight : 740)
    property int normalX: Preferences.windowX
    property int normalY: Preferences.windowY
    property bool hasNormalPosition: Preferences.hasWindowPosition
    property bool restoringGeometry: true
    readonly property bool resizing: resizeSettleTimer.running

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

    // --- screens -------------------------------------------------------------------------------------
    function screenKey(s) {
        if (!s)
            return ""
        const parts = [s.manufacturer, s.model, s.serialNumber].filter(p => p !== undefined && p !== null && p !== "")
        return parts.length > 0 ? parts.join(":") : (s.name || "")
    }

    function findScreen(ident) {
        const screens = Qt.application.screens
        if (!ident || screens.length === 0)
            return null
        for (let i = 0; i < screens.length; ++i) {
            if (screenKey(screens[i]) === ident || screens[i].name === ident)
                return screens[i]
        }
        return null
    }

    function primaryScreen() {
        const screens = Qt.application.screens
        if (screens.length > 0)
            return screens[0]
        return window.screen ? window.screen : null
    }

    function screenOriginX(s) {
        return s && s.virtualX !== undefined ? s.virtualX : 0
    }

    function screenOriginY(s) {
        return s && s.virtualY !== undefined ? s.virtualY : 0
    }

    function screenAvailWidth(s) {
        if (s && s.width > 0)
            return s.width
        return Screen.width > 0 ? Screen.width : 1920
    }

    function screenAvailHeight(s) {
        if (s && s.height > 0)
            return s.height
        return Screen.height > 0 ? Screen.height : 1080
    }

    function currentScreen() {
        const cx = x + Math.round(width / 2)
        const cy = y + Math.round(height / 2)
        const screens = Qt.application.screens
        for (let i = 0; i < screens.length; ++i) {
            const s = screens[i]
            const sx = screenOriginX(s)
            const sy = screenOriginY(s)
            if (cx >= sx && cx < sx + screenAvailWidth(s) && cy >= sy && cy < sy + screenAvailHeight(s))
                return s
        }
        return window.screen ? window.screen : primaryScreen()
    }

    // --- restore and save ----------------------------------------------------------------------------
    function restoreAndBringToFront() {
        restoringGeometry = true
        const saved = findScreen(Preferences.windowScreen)
        const target = saved ? saved : primaryScreen()
        const sx = screenOriginX(target)
        const sy = screenOriginY(target)
        const availW = screenAvailWidth(target)
        const availH = screenAvailHeight(target)
        const desiredW = Math.max(minimumWidth, Preferences.windowWidth > 0 ? Preferences.windowWidth : 1120)
        const desiredH = Math.max(minimumHeight, Preferences.windowHeight > 0 ? Preferences.windowHeight : 740)
        const fittedW = Math.max(Math.min(minimumWidth, availW), Math.min(desiredW, availW))
        const fittedH = Math.max(Math.min(minimumHeight, availH), Math.min(desiredH, availH))
        normalWidth = fittedW
        normalHeight = fittedH
        width = fittedW
        height = fittedH
        const key = screenKey(target)
        if (key !== "")
            normalScreen = key
        if (saved && Preferences.hasWindowPosition) {
            normalX = Math.min(Math.max(Preferences.windowX, 0), Math.max(0, availW - fittedW))
            normalY = Math.min(Math.max(Preferences.windowY, 0), Math.max(0, availH - fittedH))
        } else {
            normalX = Math.max(0, Math.round((availW - fittedW) / 2))
            normalY = Math.max(0, Math.round((availH - fittedH) / 2))
        }
        hasNormalPosition = true
        x = sx + normalX
        y = sy + normalY
        bringToFront()
        width = fittedW
        height = fittedH
        x = sx + normalX
        y = sy + normalY
        if (Preferences.windowMaximized)
            showMaximized()
        restoreCompleteTimer.restart()
    }

    function saveWindowState() {
        geometrySaveTimer.stop()
        if (visible && !restoringGeometry) {
            const s = currentScreen()
            const key = screenKey(s)
            if (key !== "")
                normalScreen = key
            if (visibility === Window.Windowed && width >= minimumWidth && height >= minimumHeight) {
                normalX = x - screenOriginX(s)
                normalY = y - screenOriginY(s)
                hasNormalPosition = true
                normalWidth = Math.max(minimumWidth, width)
                normalHeight = Math.max(minimumHeight, height)
            }
        }
        Preferences.saveWindowGeometry(normalScreen, hasNormalPosition, normalX, normalY, normalWidth, normalHeight,
                                       visibility === Window.Maximized)
    }

    function geometryMoved() {
        if (visible && !restoringGeometry)
            geometrySaveTimer.restart()
    }

    function sizeChanged() {
        if (visible)
            resizeSettleTimer.restart()
        geometryMoved()
    }

    onXChanged: geometryMoved()
    onYChanged: geometryMoved()
    onWidthChanged: sizeChanged()
    onHeightChanged: sizeChanged()
    onVisibilityChanged: () => {
        if (window.visibility === Window.Windowed || window.visibility === Window.Maximized)
            geometryMoved()
    }

    Timer {
        id: restoreCompleteTimer
        interval: 180
        onTriggered: {
            if (!Preferences.windowMaximized && window.visibility === Window.Windowed) {
                const found = window.findScreen(window.normalScreen)
                const s = found ? found : window.primaryScreen()
                const wantX = window.screenOriginX(s) + window.normalX
                const wantY = window.screenOriginY(s) + window.normalY
                if (window.width !== window.normalWidth)
                    window.width = window.normalWidth
                if (window.height !== window.normalHeight)
                    window.height = window.normalHeight
                if (window.x !== wantX)
                    window.x = wantX
                if (window.y !== wantY)
                    window.y = wantY
            }
            window.restoringGeometry = false
        }
    }
    Timer {
        id: geometrySaveTimer
        interval: 250
        onTriggered: window.saveWindowState()
    }
    Timer {
        id: resizeSettleTimer
        interval: 140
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
            AppController.refreshToastsEnabled()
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
    }

    // --- layers behind all content -------------------------------------------------------------------
    Rectangle {
        id: background
        anchors.fill: parent
        color: window.micaVisible && !Theme.amoled
               ? Theme.alpha(window.windowSurface, Theme.glass ? (Theme.dark ? 0.38 : 0.46) : (Theme.dark ? 0.76 : 0.84))
               : window.windowSurface
        Behavior on color { ColorAnimation { duration: Theme.fadeNormal } }
    }

    HiveBackdrop {
        id: hiveComb
        anchors.fill: parent
        opacity: Theme.hive ? 1 : 0
        visible: opacity > 0
        ownClock: false
        time: Theme.combTime
        animate: Theme.combMotion
        cell: Theme.comb.cell
        frameMs: Theme.comb.frameMs
        breathSeconds: Theme.comb.breathSeconds
        pulseSeconds: Theme.comb.pulseSeconds
        lineColor: Theme.combLine
        glowColor: Theme.combGlow
        origin: Qt.point(Theme.railWidth / 2, Theme.topBarHeight / 2)
        reach: 2.4
        pulseReach: 1.05
        Behavior on opacity {
            enabled: !Theme.reduceMotion
            NumberAnimation { duration: 420; easing.type: Easing.OutCubic }
        }
    }

    Item {
        id: artworkAmbient
        anchors.fill: parent
        clip: true
        opacity: Theme.ambientBlurActive ? 1 : 0
        visible: opacity > 0
        Behavior on opacity {
            enabled: !Theme.reduceMotion
            NumberAnimation { duration: 420; easing.type: Easing.OutCubic }
        }

        Item {
            id: glassColorMesh
            width: 256
            height: 256
            visible: false
            layer.enabled: Theme.glass && window.visible && window.visibility !== Window.Minimized
            layer.textureSize: Qt.size(256, 256)
            layer.smooth: true

            Repeater {
                model: [
                    { size: 174, x: -31, y: -42, role: "primary", dark: 0.56, light: 0.44 },
                    { size: 154, x: 123, y: 56, role: "primaryContainer", dark: 0.62, light: 0.52 },
                    { size: 138, x: 31, y: 128, role: "secondaryContainer", dark: 0.54, light: 0.46 },
                    { size: 108, x: 159, y: -15, role: "primaryLight", dark: 0.34, light: 0.28 }
                ]
                Rectangle {
                    required property var modelData
                    width: modelData.size
                    height: modelData.size
                    radius: modelData.size / 2
                    x: modelData.x
                    y: modelData.y
                    opacity: Theme.dark ? modelData.dark : modelData.light
                    color: modelData.role === "primaryLight" ? Qt.lighter(Theme.primary, 1.35) : Theme[modelData.role]
                    Behavior on color { ColorAnimation { duration: 480 } }
                }
            }
        }

        // Qt 6.4 has no multi-effect: a fast blur of the fixed 256 x 256 mesh, desaturated, scaled over the
        // window, so a resize never reallocates window-sized blur buffers.
        FastBlur {
            id: glassMeshBlur
            width: 256
            height: 256
            visible: Theme.glass
            source: glassColorMesh
            radius: 48
            transparentBorder: false
            transform: Scale {
                xScale: artworkAmbient.width / 256
                yScale: artworkAmbient.height / 256
            }
            layer.enabled: Theme.glass
            layer.effect: Desaturate {
                desaturation: 1 - (Theme.dark ? 0.42 : 0.30)
            }
        }

        Rectangle {
            anchors.fill: parent
            color: Theme.alpha(Theme.surface, Theme.glass ? (Theme.amoled ? 0.62 : (Theme.dark ? 0.22 : 0.28))
                                                          : (Theme.dark ? 0.60 : 0.66))
            Behavior on color {
                enabled: !Theme.reduceMotion
                ColorAnimation { duration: 360; easing.type: Easing.OutCubic }
            }
        }
    }

    // The navigation rail, title bar and pages come over these layers; until they exist the frame shows the
    // logo mark where the rail begins (the comb's origin) and the program's name in the title band.
    Icon {
        x: Theme.railWidth / 2 - width / 2
        y: Theme.topBarHeight / 2 - height / 2
        width: 28
        height: 28
        path: Icons.mark
        color: Theme.primary
    }
    Txt {
        x: Theme.railWidth
        height: Theme.topBarHeight
        role: "title"
        text: window.title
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

    // ---- command palette: Ctrl+K and Ctrl+P toggle it; the overlay exists only while it is open ----
    Shortcut {
        sequences: ["Ctrl+K", "Ctrl+P"]
        onActivated: {
            if (AppController.commandPaletteOpen)
                AppController.closeCommandPalette()
            else
                AppController.openCommandPalette()
        }
    }
    Loader {
        id: commandPaletteLoader
        objectName: "commandPaletteLoader"
        anchors.fill: parent
        active: AppController.commandPaletteOpen
        source: active ? "qrc:/qt/qml/app/vellumtide/qml/components/CommandPalette.qml" : ""
    }
    // ---- end command palette ----
}
