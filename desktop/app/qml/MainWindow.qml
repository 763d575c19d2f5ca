import QtQuick
import app.vellumtide

// The main window: as a frame, its size limits, where it opens and how it remembers its place across runs and
// screens, when it saves, the system backdrop switched without a flash, and the layers painted behind all
// content (window surface, Hive comb, Glass ambient layer); above them the navigation rail, title bar and one
// page at a time (or the first-run screens), the prompt sheets, the doctor, the command palette, the caption
// buttons and the toast. The root loads it only while it is open.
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

    // A move that lands where the window was last reported while its own request (the restore's) is under
    // way changes no property, yet it is where the window now is.
    onGeometryReported: geometryMoved()
    onXChanged: geometryMoved()
    onYChanged: geometryMoved()
    onWidthChanged: sizeChanged()
    onHeightChanged: sizeChanged()
    onVisibilityChanged: () => {
        if (window.visibility === Window.Windowed || window.visibility === Window.Maximized)
            geometryMoved()
    }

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
        // From here on `page` changes only by navigation.
        page = page
        pageSyncReady = true
        if (page !== bridge.currentPage)
            bridge.currentPage = page
        syncPromptSheets()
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

    // Only the hive theme draws the comb: the other themes never make it, and it goes once it has faded out.
    Loader {
        id: hiveComb
        anchors.fill: parent
        // Set by hand, not bound: a binding on the comb's own fading would loop.
        active: false
        Component.onCompleted: active = Theme.hive
        sourceComponent: HiveBackdrop {
            objectName: "hiveComb"
            // Made with the window it is simply there; made by a switch to the theme it fades in.
            opacity: window.visible ? 0 : 1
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
            Component.onCompleted: opacity = Qt.binding(() => Theme.hive ? 1 : 0)
            onOpacityChanged: {
                if (opacity === 0 && !Theme.hive)
                    Qt.callLater(() => { if (!Theme.hive) hiveComb.active = false })
            }
        }
        Connections {
            target: Theme
            function onHiveChanged() {
                if (Theme.hive)
                    hiveComb.active = true
            }
        }
    }

    // Only the glass theme draws the ambient layer (and loads the effects it needs): made with the theme, gone
    // once it has faded out. Loaded by its address, so the other themes never load the effects module.
    Loader {
        id: glassAmbient

        objectName: "glassAmbientLoader"
        anchors.fill: parent
        function make() {
            setSource("qrc:/qt/qml/app/vellumtide/qml/components/GlassAmbient.qml", { fadeIn: window.visible })
        }
        Component.onCompleted: {
            if (Theme.ambientBlurActive)
                make()
        }
        onLoaded: item.live = Qt.binding(() => window.visible && window.visibility !== Window.Minimized)
        Connections {
            target: Theme
            function onAmbientBlurActiveChanged() {
                if (Theme.ambientBlurActive && !glassAmbient.item)
                    glassAmbient.make()
            }
        }
        Connections {
            target: glassAmbient.item
            ignoreUnknownSignals: true
            function onFaded() {
                Qt.callLater(() => { if (!Theme.ambientBlurActive) glassAmbient.source = "" })
            }
        }
    }

    // ================================================================================================
    // Navigation: the page shown, the rail, the title bar, the page area and the first-run screens.
    // ================================================================================================

    // What the navigation, the prompt sheets and the shortcuts read and call: the application controller;
    // tests hand in a stand-in with the same members. `devices` likewise lists the paired devices.
    property var bridge: AppController
    property var devices: DeviceList
    // The pairing and conversation objects come with the pairing panel and the messages page; until then the
    // window runs without them (tests hand in stand-ins).
    property var pairing: typeof Pairing !== "undefined" ? Pairing : null
    property var messages: typeof Messages !== "undefined" ? Messages : null

    readonly property bool showWalkthrough: bridge.status === "ready" && Preferences.walkthroughCompleted !== true
    readonly property bool welcome: bridge.status !== "ready" || showWalkthrough
    // Starts as the controller's page; the binding is dropped once the window is complete.
    property string page: bridge.currentPage ? bridge.currentPage : "home"
    property string pendingSettingsSection: ""
    readonly property int deviceCount: devices ? devices.count : 0
    readonly property int currentDeviceIndex: deviceCount > 0
                                              ? Math.min(Math.max(bridge.currentDevice || 0, 0), deviceCount - 1) : 0
    readonly property string currentDeviceId: deviceCount > 0 ? devices.deviceIdAt(currentDeviceIndex) : ""
    readonly property string currentDeviceName: deviceCount > 0 ? devices.deviceNameAt(currentDeviceIndex) : ""

    // Page id -> title and page type; any other id shows the home page.
    readonly property var pageTable: ({
        "home": { title: qsTr("Home"), type: "HomePage" },
        "timeline": { title: qsTr("Timeline"), type: "TimelinePage" },
        "messages": { title: qsTr("Messages"), type: "MessagesPage" },
        "calls": { title: qsTr("Calls"), type: "CallsPage" },
        "photos": { title: qsTr("Photos"), type: "PhotosPage" },
        "apps": { title: qsTr("Apps"), type: "AppsPage" },
        "deck": { title: qsTr("Deck"), type: "DeckPage" },
        "guide": { title: qsTr("Features guide"), type: "FeaturesGuidePage" },
        "settings": { title: qsTr("Settings"), type: "SettingsPage" }
    })
    readonly property var pageEntry: pageTable[page] !== undefined ? pageTable[page] : pageTable["home"]
    readonly property var railEntries: [
        { id: "home", icon: Icons.home, label: qsTr("Home") },
        { id: "messages", icon: Icons.messages, label: qsTr("Messages") },
        { id: "calls", icon: Icons.call, label: qsTr("Calls") },
        { id: "photos", icon: Icons.photo, label: qsTr("Photos") },
        { id: "apps", icon: Icons.apps, label: qsTr("Apps") },
        { id: "deck", icon: Icons.deck, label: qsTr("Deck") },
        { id: "guide", icon: Icons.book, label: qsTr("Guide") },
        { id: "settings", icon: Icons.settings, label: qsTr("Settings") }
    ]

    // Pages navigate by writing the controller's page, the window's own controls by writing `page`; a window
    // loaded again after closing to the tray opens on the page it showed last.
    property bool pageSyncReady: false
    onPageChanged: {
        if (pageSyncReady && page !== bridge.currentPage)
            bridge.currentPage = page
    }
    Connections {
        target: window.bridge
        ignoreUnknownSignals: true
        function onCurrentPageChanged() {
            const next = window.bridge.currentPage
            if (next && next !== window.page)
                window.page = next
        }
        function onHighlightTargetChanged() {
            const target = window.bridge.highlightTarget
            if (target)
                window.applyHighlightNavigation(target)
        }
        function onPendingDialChanged() {
            if (window.bridge.pendingDial && window.page !== "calls")
                window.page = "calls"
        }
    }
    // A highlight target stays set long enough for the page that owns it to draw its highlight.
    Timer {
        id: highlightClearTimer
        objectName: "highlightClearTimer"
        interval: 2000
        onTriggered: window.bridge.clearHighlight()
    }

    function applyHighlightNavigation(targetId) {
        if (!targetId)
            return
        highlightClearTimer.restart()
        if (targetId === "doctor:open") {
            bridge.runDoctor()
            return
        }
        const area = targetId.split(":")[0]
        if (area === "settings") {
            const fields = targetId.split(":")
            const section = fields.length > 1 ? fields[1] : ""
            pendingSettingsSection = section
            page = "settings"
            // A settings page loaded by that change took the section already (and cleared it); one that was
            // there before gets it now.
            const loaded = pageLoader.item
            if (pendingSettingsSection === section && loaded && loaded.currentSection !== undefined) {
                loaded.currentSection = section
                pendingSettingsSection = ""
            }
            return
        }
        if (["messages", "calls", "photos", "deck", "apps", "timeline"].indexOf(area) >= 0)
            page = area
        else
            page = "home"
    }

    // Navigates even when the target is already set (no change to react to), but only once when setting it
    // made the window react already: a second run would start the doctor twice.
    function navigateAndHighlight(targetId) {
        if (!targetId)
            return
        const before = bridge.highlightTarget
        bridge.triggerHighlight(targetId)
        if (before === targetId || bridge.highlightTarget !== targetId)
            applyHighlightNavigation(targetId)
    }

    // The page's optional members, wired where the page has them.
    function wirePage(p, isWalkthrough) {
        if (p.deviceId !== undefined)
            p.deviceId = Qt.binding(() => window.currentDeviceId)
        if (p.deviceName !== undefined)
            p.deviceName = Qt.binding(() => window.currentDeviceName)
        if (isWalkthrough) {
            if (p.completed)
                p.completed.connect(() => window.page = "home")
            if (p.openGuideRequested)
                p.openGuideRequested.connect(() => window.page = "guide")
            return
        }
        if (p.active !== undefined)
            p.active = true
        if (pendingSettingsSection !== "" && p.currentSection !== undefined) {
            p.currentSection = pendingSettingsSection
            pendingSettingsSection = ""
        }
        if (p.pairRequested)
            p.pairRequested.connect(window.openPairing)
        if (p.showMeRequested)
            p.showMeRequested.connect(window.navigateAndHighlight)
        if (p.restartWalkthroughRequested)
            p.restartWalkthroughRequested.connect(() => Preferences.restartWalkthrough())
        if (p.textRequested) {
            p.textRequested.connect((number, name) => {
                if (window.messages)
                    window.messages.startChat(window.currentDeviceId, number, name)
                window.page = "messages"
            })
        }
    }

    // --- navigation rail -------------------------------------------------------------------------------
    Rectangle {
        id: rail

        objectName: "rail"
        property string hoveredNav: ""
        // Below 628 px of height the gap under the mark and then the entries' spacing give way, so the
        // entries never run into the pair button at the minimum size.
        readonly property real squeeze: Math.max(0, 628 - height)
        readonly property real topGap: 31 - Math.min(19, squeeze)
        readonly property real entrySpacing: Math.max(0, 6 - Math.max(0, squeeze - 19) / 7)

        width: Theme.railWidth
        height: parent.height
        color: "transparent"
        visible: !window.welcome

        // The first-run screens cover the rail: its entries are made once they give way.
        Loader {
            anchors.fill: parent
            active: !window.welcome
            sourceComponent: Item {
                Rectangle {
                    id: mark

                    width: 38
                    height: 38
                    radius: Theme.radiusSm
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: (Theme.topBarHeight - height) / 2
                    color: Theme.inkstone ? Theme.surfaceContent : Theme.primary

                    Icon {
                        anchors.centerIn: parent
                        path: Icons.mark
                        stroke: 2.4
                        color: Theme.inkstone ? Theme.surface : Theme.primaryContent
                    }
                }

                Column {
                    id: navColumn

                    anchors.horizontalCenter: parent.horizontalCenter
                    y: mark.y + mark.height + rail.topGap
                    spacing: rail.entrySpacing

                    Repeater {
                        model: window.railEntries
                        NavItem {
                            required property var modelData
                            objectName: "nav_" + modelData.id
                            iconPath: modelData.icon
                            text: modelData.label
                            selected: window.page === modelData.id || (modelData.id === "home" && window.page === "timeline")
                            activeHover: rail.hoveredNav === modelData.id
                            onHoveredChanged: {
                                if (hovered)
                                    rail.hoveredNav = modelData.id
                                else if (rail.hoveredNav === modelData.id)
                                    rail.hoveredNav = ""
                            }
                            onClicked: window.page = modelData.id
                        }
                    }
                }

                IconButton {
                    objectName: "pairButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 18
                    iconPath: Icons.plus
                    label: qsTr("Pair a new device")
                    tonal: true
                    onClicked: window.openPairing()
                }
            }
        }
    }

    // --- title bar and page area -----------------------------------------------------------------------
    Item {
        id: main

        x: rail.width
        width: parent.width - rail.width
        height: parent.height
        visible: !window.welcome

        Item {
            id: topBar

            objectName: "topBar"
            width: main.width - captionButtons.width
            height: Theme.topBarHeight

            // Like the rail, made once the first-run screens give way.
            Loader {
                anchors.fill: parent
                active: !window.welcome
                sourceComponent: Item {
                    IconButton {
                        id: backToHome

                        objectName: "backToHome"
                        x: Theme.contentPadding - 6
                        anchors.verticalCenter: parent.verticalCenter
                        visible: window.page === "timeline"
                        iconPath: Icons.back
                        label: qsTr("Back to Home")
                        onClicked: window.page = "home"
                        Component.onCompleted: window.addCaptionHole(backToHome)
                    }

                    Txt {
                        id: pageTitle

                        objectName: "pageTitle"
                        x: backToHome.visible ? backToHome.x + backToHome.width + 6 : Theme.contentPadding
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.max(0, Math.min(implicitWidth, topBarActions.x - 16 - x))
                        role: "headline"
                        size: 20
                        text: window.pageEntry.title
                    }

                    // Shown while this PC's screen is shared with a phone; it lives in the title bar so the page never
                    // shifts, and gives way when the title and the buttons leave it too little room.
                    Rectangle {
                        id: sharingPill

                        objectName: "sharingPill"
                        readonly property bool shown: window.bridge.pcMirrorActive === true
                        readonly property string fullText: window.bridge.pcMirrorDeviceName
                                                           ? qsTr("Sharing screen with %1").arg(window.bridge.pcMirrorDeviceName)
                                                           : qsTr("Sharing screen")
                        readonly property real room: topBarActions.x - (pageTitle.x + pageTitle.width) - 32
                        readonly property real naturalWidth: 14 + 10 + 8 + pillLabel.implicitWidth + 12 + stopSharing.width + 4
                        readonly property real leftLimit: pageTitle.x + pageTitle.width + 16
                        readonly property real rightLimit: topBarActions.x - 16 - width

                        width: Math.max(0, Math.min(naturalWidth, room))
                        height: 34
                        radius: 17
                        x: Math.max(leftLimit, Math.min(rightLimit, (topBar.width - width) / 2))
                        anchors.verticalCenter: parent.verticalCenter
                        visible: (shown || opacity > 0) && room > 120
                        opacity: shown ? 1 : 0
                        scale: shown ? 1 : 0.94
                        color: Theme.errorContainer
                        border.width: 1
                        border.color: Theme.alpha(Theme.error, Theme.dark ? 0.45 : 0.30)
                        clip: true

                        Accessible.role: Accessible.StatusBar
                        Accessible.name: fullText

                        Behavior on opacity {
                            enabled: !Theme.reduceMotion
                            NumberAnimation { duration: 180; easing.type: Easing.OutCubic }
                        }
                        Behavior on scale {
                            enabled: !Theme.reduceMotion
                            NumberAnimation { duration: 240; easing.type: Easing.OutBack }
                        }

                        Item {
                            id: liveDot

                            x: 14 - 5
                            width: 10
                            height: 10
                            anchors.verticalCenter: parent.verticalCenter

                            Rectangle {
                                id: halo

                                anchors.fill: parent
                                radius: 5
                                color: Theme.error
                                visible: haloPulse.running
                            }
                            Rectangle {
                                anchors.centerIn: parent
                                width: 8
                                height: 8
                                radius: 4
                                color: Theme.error
                            }
                            ParallelAnimation {
                                id: haloPulse

                                running: sharingPill.shown && !Theme.reduceMotion && Qt.application.state === Qt.ApplicationActive
                                loops: Animation.Infinite
                                NumberAnimation { target: halo; property: "opacity"; from: 0.45; to: 0; duration: 1400; easing.type: Easing.OutCubic }
                                NumberAnimation { target: halo; property: "scale"; from: 1; to: 2.4; duration: 1400; easing.type: Easing.OutCubic }
                            }
                        }
                        Txt {
                            id: pillLabel

                            x: liveDot.x + liveDot.width + 8
                            width: Math.max(0, stopSharing.x - 12 - x)
                            anchors.verticalCenter: parent.verticalCenter
                            role: "label"
                            color: Theme.errorContainerContent
                            text: sharingPill.fullText
                        }
                        Button {
                            id: stopSharing

                            objectName: "stopSharing"
                            size: "sm"
                            variant: "tonal"
                            text: qsTr("Stop")
                            x: parent.width - width - 4
                            anchors.verticalCenter: parent.verticalCenter
                            Accessible.name: qsTr("Stop sharing this PC's screen")
                            onClicked: window.bridge.stopPcMirror()
                            Component.onCompleted: window.addCaptionHole(stopSharing)
                        }
                    }

                    Row {
                        id: topBarActions

                        objectName: "topBarActions"
                        anchors.right: parent.right
                        anchors.rightMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 4

                        IconButton {
                            id: paletteTopBtn

                            objectName: "paletteTopBtn"
                            iconPath: Icons.search
                            iconSize: 16
                            text: qsTr("Commands")
                            label: Preferences.commandPaletteHotkey
                                   ? qsTr("Command palette (%1)").arg(Preferences.commandPaletteHotkey)
                                   : qsTr("Command palette (Ctrl+K)")
                            onClicked: window.openCommandPalette()
                            Component.onCompleted: window.addCaptionHole(paletteTopBtn)
                        }
                        IconButton {
                            id: timelineTopBtn

                            objectName: "timelineTopBtn"
                            visible: (window.page === "home" || window.page === "timeline") && window.bridge.hasDevices === true
                            iconPath: Icons.history
                            iconSize: 16
                            text: qsTr("Timeline")
                            tonal: window.page === "timeline"
                            // Not in this build: greyed, and it says so to a screen reader.
                            enabled: AppController.featureBuilt("timeline")
                            label: enabled ? qsTr("Files, clips, links, photos, recordings and sessions")
                                           : qsTr("Timeline: not available on this PC")
                            onClicked: window.page = window.page === "timeline" ? "home" : "timeline"
                            Component.onCompleted: window.addCaptionHole(timelineTopBtn)
                        }
                        IconButton {
                            id: refresh

                            objectName: "refresh"
                            visible: window.page === "home" && window.bridge.hasDevices === true
                            iconPath: Icons.refresh
                            iconSize: 16
                            label: qsTr("Refresh")
                            onClicked: {
                                window.bridge.syncNow()
                                if (!Theme.reduceMotion)
                                    spin.restart()
                            }
                            Component.onCompleted: window.addCaptionHole(refresh)
                            RotationAnimation {
                                id: spin
                                target: refresh
                                from: 0
                                to: 360
                                duration: 700
                                easing.type: Easing.OutCubic
                            }
                        }
                    }
                }
            }
        }

        // One page at a time; only its top-left corner is rounded (the rectangle reaches past the clip on the
        // other sides).
        Item {
            id: pages

            objectName: "pages"
            y: topBar.height
            width: main.width
            height: main.height - topBar.height
            clip: true

            Rectangle {
                width: parent.width + radius
                height: parent.height + radius
                radius: 18
                color: {
                    if (Theme.hive)
                        return Theme.alpha(Theme.surfaceContainerLow, Theme.dark ? 0.50 : 0.58)
                    if (Theme.amoled)
                        return "#07080C"
                    if (Theme.glass)
                        return Theme.alpha(Theme.surfaceContainerLow, Theme.dark ? 0.34 : 0.46)
                    if (Theme.inkstone)
                        return Theme.surfaceContainerLow
                    return Theme.alpha(Theme.surfaceContainerLow, Theme.dark ? 0.56 : 0.68)
                }
                Behavior on color { ColorAnimation { duration: Theme.fadeNormal } }
            }

            Loader {
                id: pageLoader

                objectName: "pageLoader"
                property bool firstLoadDone: false
                property real offset: 0

                anchors.fill: parent
                active: !window.welcome && window.bridge.status === "ready"
                source: active ? "qrc:/qt/qml/app/vellumtide/qml/pages/" + window.pageEntry.type + ".qml" : ""
                transform: [
                    Translate { y: pageLoader.offset },
                    Scale {
                        id: entryScale
                        origin.x: pageLoader.width / 2
                        origin.y: pageLoader.height / 3
                    }
                ]

                onLoaded: {
                    console.info("page shown:", window.page)
                    window.wirePage(item, false)
                    entry.stop()
                    if (!firstLoadDone || Theme.reduceMotion) {
                        opacity = 1
                        offset = 0
                        entryScale.xScale = 1
                        entryScale.yScale = 1
                        firstLoadDone = true
                        return
                    }
                    opacity = 0.35
                    offset = 10
                    entryScale.xScale = 0.985
                    entryScale.yScale = 0.985
                    Qt.callLater(entry.start)
                }

                ParallelAnimation {
                    id: entry
                    NumberAnimation { target: pageLoader; property: "opacity"; to: 1; duration: 180; easing.type: Easing.OutCubic }
                    NumberAnimation { target: pageLoader; property: "offset"; to: 0; duration: 210; easing.type: Easing.OutCubic }
                    NumberAnimation { target: entryScale; properties: "xScale,yScale"; to: 1; duration: 210; easing.type: Easing.OutCubic }
                }
            }

            // A ringing call can be answered whatever page shows; the home and calls pages show its card in
            // their own columns.
            CallCard {
                objectName: "ringingCallCard"
                z: 50
                width: Math.min(380, pages.width - 2 * Theme.contentPadding)
                anchors.right: parent.right
                anchors.rightMargin: Theme.contentPadding
                anchors.top: parent.top
                anchors.topMargin: Theme.contentPadding
                visible: pageLoader.active && PhoneCall.ringing && window.page !== "home" && window.page !== "calls"
            }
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
            window.wirePage(item, true)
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
        target: window.bridge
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

    // The palette itself comes with the controller's palette actions; without them the window says so.
    function openCommandPalette() {
        if (typeof bridge.openCommandPalette === "function")
            bridge.openCommandPalette()
        else
            toast.show(qsTr("The command palette isn't available on this PC yet."))
    }
    function toggleCommandPalette() {
        if (bridge.commandPaletteOpen === true) {
            if (typeof bridge.closeCommandPalette === "function")
                bridge.closeCommandPalette()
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
        active: window.bridge.commandPaletteOpen === true
        source: active ? "qrc:/qt/qml/app/vellumtide/qml/components/CommandPalette.qml" : ""
    }

    // The body of the four prompt sheets: icon, question, explanation and the answers.
    component PromptBody: Column {
        id: body

        property string iconPath
        property string question
        property string explanation
        property bool centredButtons: false
        default property alias buttons: buttonRow.data

        width: parent ? parent.width : 0
        spacing: 16

        Avatar {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 56
            height: 56
            emphasized: true
            iconPath: body.iconPath
        }
        Txt {
            objectName: "promptQuestion"
            width: body.width
            role: "headline"
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: body.question
        }
        Txt {
            objectName: "promptExplanation"
            width: body.width
            visible: body.explanation !== ""
            role: "body"
            muted: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: body.explanation
        }
        Item {
            width: body.width
            height: buttonRow.height
            Row {
                id: buttonRow
                x: body.centredButtons ? (parent.width - width) / 2 : parent.width - width
                spacing: 10
            }
        }
    }

    function openPairing() {
        pairingSheet.open()
    }

    // Pairing: opened by the window, or when a phone nearby asks to compare codes; every closing ends the
    // pairing mode.
    Sheet {
        id: pairingSheet

        objectName: "pairingSheet"
        cardWidth: 480
        onOpenedChanged: {
            if (!opened && window.pairing)
                window.pairing.cancel()
        }

        Loader {
            id: pairingLoader

            width: parent ? parent.width : 0
            active: pairingSheet.opened
            source: active ? "qrc:/qt/qml/app/vellumtide/qml/pages/PairingPanel.qml" : ""
            onLoaded: {
                item.width = Qt.binding(() => pairingLoader.width)
                item.running = Qt.binding(() => pairingSheet.opened)
                item.finished.connect(pairingSheet.close)
                item.cancelled.connect(pairingSheet.close)
            }
        }
    }
    Connections {
        target: window.pairing
        ignoreUnknownSignals: true
        function onStateChanged() {
            if (window.pairing.state === "comparing" && !window.welcome && !pairingSheet.opened)
                pairingSheet.open()
        }
    }

    // Each prompt sheet is open exactly while its prompt is pending. A closing while the prompt is still
    // pending (Escape, a click beside the card) declines it; a closing because the bridge cleared the prompt
    // finds nothing pending, so each prompt is answered once.
    function follow(sheet, pending) {
        if (pending && !sheet.opened) {
            console.info("prompt shown:", sheet.objectName)
            sheet.open()
        } else if (!pending && sheet.opened) {
            sheet.close()
        }
    }
    function syncPromptSheets() {
        follow(ringingSheet, !!bridge.ringingFrom)
        follow(remotePromptSheet, !!bridge.remotePromptDeviceId)
        follow(pcMirrorPromptSheet, !!bridge.pcMirrorPromptDeviceId)
        follow(continuityPasteSheet, bridge.continuityPastePromptVisible === true)
    }
    Connections {
        target: window.bridge
        ignoreUnknownSignals: true
        function onRingingFromChanged() {
            window.follow(ringingSheet, !!window.bridge.ringingFrom)
        }
        function onRemotePromptDeviceIdChanged() {
            window.follow(remotePromptSheet, !!window.bridge.remotePromptDeviceId)
        }
        function onPcMirrorPromptDeviceIdChanged() {
            window.follow(pcMirrorPromptSheet, !!window.bridge.pcMirrorPromptDeviceId)
        }
        function onContinuityPastePromptVisibleChanged() {
            window.follow(continuityPasteSheet, window.bridge.continuityPastePromptVisible === true)
        }
    }

    Sheet {
        id: ringingSheet

        objectName: "ringingSheet"
        cardWidth: 380
        dismissable: false

        // The body is made while its sheet shows: most runs never show a prompt.
        Loader {
            width: parent ? parent.width : 0
            active: ringingSheet.visible
            sourceComponent: PromptBody {
                iconPath: Icons.ring
                question: qsTr("%1 is ringing this PC").arg(window.bridge.ringingFrom || "")
                centredButtons: true
                Button {
                    objectName: "stopRinging"
                    text: qsTr("Stop ringing")
                    onClicked: window.bridge.stopRinging()
                }
            }
        }
    }

    Sheet {
        id: remotePromptSheet

        objectName: "remotePromptSheet"
        cardWidth: 420
        onOpenedChanged: {
            if (!opened && window.bridge.remotePromptDeviceId)
                window.bridge.dismissRemotePrompt()
        }

        Loader {
            width: parent ? parent.width : 0
            active: remotePromptSheet.visible
            sourceComponent: PromptBody {
                readonly property string name: window.bridge.remotePromptDeviceName || ""
                iconPath: Icons.phone
                question: qsTr("Allow %1 to control this PC?").arg(name)
                explanation: qsTr("%1 wants to use this PC's mouse and keyboard. You can change this in Settings.").arg(name)
                Button {
                    objectName: "remoteNotNow"
                    variant: "text"
                    text: qsTr("Not now")
                    onClicked: window.bridge.dismissRemotePrompt()
                }
                Button {
                    objectName: "remoteAllow"
                    text: qsTr("Allow")
                    onClicked: window.bridge.allowRemoteInput(window.bridge.remotePromptDeviceId)
                }
            }
        }
    }

    Sheet {
        id: pcMirrorPromptSheet

        objectName: "pcMirrorPromptSheet"
        cardWidth: 460
        onOpenedChanged: {
            if (!opened && window.bridge.pcMirrorPromptDeviceId)
                window.bridge.dismissPcMirrorPrompt()
        }

        Loader {
            width: parent ? parent.width : 0
            active: pcMirrorPromptSheet.visible
            sourceComponent: PromptBody {
                readonly property string name: window.bridge.pcMirrorPromptDeviceName || ""
                iconPath: Icons.mirror
                question: qsTr("Allow %1 to view this PC's screen?").arg(name)
                explanation: qsTr("%1 wants to view this PC's screen. Control needs Remote mouse, keyboard & Deck in Settings.").arg(name)
                Button {
                    objectName: "pcMirrorNotNow"
                    variant: "text"
                    text: qsTr("Not now")
                    onClicked: window.bridge.dismissPcMirrorPrompt()
                }
                Button {
                    objectName: "pcMirrorAllowOnce"
                    variant: "tonal"
                    text: qsTr("Allow")
                    onClicked: window.bridge.allowPcMirrorOnce(window.bridge.pcMirrorPromptDeviceId)
                }
                Button {
                    objectName: "pcMirrorAllowDevice"
                    text: qsTr("Allow for this device")
                    onClicked: window.bridge.allowPcMirrorDevice(window.bridge.pcMirrorPromptDeviceId)
                }
            }
        }
    }

    Sheet {
        id: continuityPasteSheet

        objectName: "continuityPasteSheet"
        cardWidth: 440
        onOpenedChanged: {
            if (!opened && window.bridge.continuityPastePromptVisible === true)
                window.bridge.dismissContinuityPaste()
        }

        Loader {
            width: parent ? parent.width : 0
            active: continuityPasteSheet.visible
            sourceComponent: PromptBody {
                iconPath: Icons.camera
                question: window.bridge.continuityPastePromptTitle ? window.bridge.continuityPastePromptTitle
                                                                    : qsTr("Photo ready on clipboard")
                explanation: window.bridge.continuityPastePromptBody || ""
                Button {
                    objectName: "pasteKeep"
                    variant: "text"
                    text: qsTr("Keep on clipboard")
                    onClicked: window.bridge.dismissContinuityPaste()
                }
                Button {
                    objectName: "pastePaste"
                    text: qsTr("Paste into active window")
                    onClicked: window.bridge.confirmContinuityPaste()
                }
            }
        }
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
}
