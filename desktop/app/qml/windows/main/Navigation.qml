import QtQuick
import app.vellumtide

// The main window's navigation: the page shown, kept in step with the controller's page both ways; highlight
// targets turned into the page that owns them; and each loaded page wired to the window.
QtObject {
    id: navigation

    // The main window: its controller (`bridge`), features guide (`guide`), devices, conversations and pairing
    // sheet.
    required property var window
    // The page area's loader, whose page a settings highlight reaches.
    property Loader pageLoader: null

    readonly property var bridge: window.bridge
    readonly property var guide: window.guide
    // Starts as the controller's page; the binding is dropped once the window is complete (`start`).
    property string page: bridge.currentPage ? bridge.currentPage : "home"
    property string pendingSettingsSection: ""
    readonly property int deviceCount: window.devices ? window.devices.count : 0
    readonly property int currentDeviceIndex: deviceCount > 0
                                              ? Math.min(Math.max(bridge.currentDevice || 0, 0), deviceCount - 1) : 0
    // The list's count itself, not `deviceCount`: a rename signals the count unchanged, which `deviceCount`
    // would swallow, and the page would keep the old name.
    readonly property string currentDeviceId: window.devices && window.devices.count > 0
                                              ? window.devices.deviceIdAt(currentDeviceIndex) : ""
    readonly property string currentDeviceName: window.devices && window.devices.count > 0
                                                ? window.devices.deviceNameAt(currentDeviceIndex) : ""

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

    // From here on `page` changes only by navigation, and the controller learns the window's page.
    function start() {
        page = page
        pageSyncReady = true
        if (page !== bridge.currentPage)
            bridge.currentPage = page
    }

    // Pages navigate by writing the controller's page, the window's own controls by writing `page`; a window
    // loaded again after closing to the tray opens on the page it showed last.
    property bool pageSyncReady: false
    onPageChanged: {
        if (pageSyncReady && page !== bridge.currentPage)
            bridge.currentPage = page
    }
    readonly property Connections bridgeConnections: Connections {
        target: navigation.bridge
        ignoreUnknownSignals: true
        function onCurrentPageChanged() {
            const next = navigation.bridge.currentPage
            if (next && next !== navigation.page)
                navigation.page = next
        }
        function onPendingDialChanged() {
            if (navigation.bridge.pendingDial && navigation.page !== "calls")
                navigation.page = "calls"
        }
    }
    readonly property Connections guideConnections: Connections {
        target: navigation.guide
        function onHighlightTargetChanged() {
            const target = navigation.guide.highlightTarget
            if (target)
                navigation.applyHighlightNavigation(target)
        }
    }
    // A highlight target stays set long enough for the page that owns it to draw its highlight.
    readonly property Timer highlightClearTimer: Timer {
        objectName: "highlightClearTimer"
        interval: 2000
        onTriggered: navigation.guide.clearHighlight()
    }

    function applyHighlightNavigation(targetId) {
        if (!targetId)
            return
        highlightClearTimer.restart()
        if (targetId === "doctor:open") {
            window.doctor.runDoctor()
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
            const loaded = pageLoader ? pageLoader.item : null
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
        const before = guide.highlightTarget
        guide.triggerHighlight(targetId)
        if (before === targetId || guide.highlightTarget !== targetId)
            applyHighlightNavigation(targetId)
    }

    // The page's optional members, wired where the page has them.
    function wirePage(p, isWalkthrough) {
        if (p.deviceId !== undefined)
            p.deviceId = Qt.binding(() => navigation.currentDeviceId)
        if (p.deviceName !== undefined)
            p.deviceName = Qt.binding(() => navigation.currentDeviceName)
        if (isWalkthrough) {
            if (p.completed)
                p.completed.connect(() => navigation.page = "home")
            if (p.openGuideRequested)
                p.openGuideRequested.connect(() => navigation.page = "guide")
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
            p.showMeRequested.connect(navigation.navigateAndHighlight)
        if (p.restartWalkthroughRequested)
            p.restartWalkthroughRequested.connect(() => WalkthroughPreferences.restartWalkthrough())
        if (p.textRequested) {
            p.textRequested.connect((number, name) => {
                if (window.messages)
                    window.messages.startChat(navigation.currentDeviceId, number, name)
                navigation.page = "messages"
            })
        }
    }
}
