import QtQuick
import QtTest
import app.vellumtide
import app.vellumtide.testing
import "Frames.js" as Frames

// The main window's navigation and overlays on the real window: its page kept in step with the controller,
// the rail and the title bar, highlight targets, the first-run screens, and the prompt sheets answered once.
// Navigation runs against the real controller; the prompt sheets against a stand-in whose answers are
// counted and which clears a prompt a moment later, as the controller's refresh does.
Item {
    id: root

    property var window: null

    // The stand-in of the controller for the prompt sheets and the title bar, of the doctor, and of the guide's
    // highlight, so a window on a stand-in follows no other window's highlight.
    component FakeBridge: QtObject {
        property string status: "ready"
        property string currentPage: ""
        property int currentDevice: 0
        property bool hasDevices: true
        property string highlightTarget: ""
        property string pendingDial: ""
        property bool pcMirrorActive: false
        property string pcMirrorDeviceName: ""
        property string ringingFrom: ""
        property string remotePromptDeviceId: ""
        property string remotePromptDeviceName: ""
        property string pcMirrorPromptDeviceId: ""
        property string pcMirrorPromptDeviceName: ""
        property bool continuityPastePromptVisible: false
        property string continuityPastePromptTitle: ""
        property string continuityPastePromptBody: ""
        // Every answer the window gave, in order: "name" or "name(argument)".
        property var calls: []

        signal doctorRequested()

        function record(call) {
            calls = calls.concat([call])
        }
        function countOf(name) {
            return calls.filter(c => c === name || c.startsWith(name + "(")).length
        }
        function clearHighlight() { highlightTarget = "" }
        function triggerHighlight(target) { highlightTarget = target }
        function runDoctor() { record("runDoctor"); doctorRequested() }
        function syncNow() { record("syncNow") }
        function stopPcMirror() { record("stopPcMirror") }
        function stopRinging() { record("stopRinging"); Qt.callLater(() => ringingFrom = "") }
        function allowRemoteInput(device) {
            record("allowRemoteInput(" + device + ")")
            Qt.callLater(() => remotePromptDeviceId = "")
        }
        function dismissRemotePrompt() { record("dismissRemotePrompt"); Qt.callLater(() => remotePromptDeviceId = "") }
        function allowPcMirrorOnce(device) {
            record("allowPcMirrorOnce(" + device + ")")
            Qt.callLater(() => pcMirrorPromptDeviceId = "")
        }
        function allowPcMirrorDevice(device) {
            record("allowPcMirrorDevice(" + device + ")")
            Qt.callLater(() => pcMirrorPromptDeviceId = "")
        }
        function dismissPcMirrorPrompt() { record("dismissPcMirrorPrompt"); Qt.callLater(() => pcMirrorPromptDeviceId = "") }
        function confirmContinuityPaste() {
            record("confirmContinuityPaste")
            Qt.callLater(() => continuityPastePromptVisible = false)
        }
        function dismissContinuityPaste() {
            record("dismissContinuityPaste")
            Qt.callLater(() => continuityPastePromptVisible = false)
        }
    }
    Component {
        id: fakeBridge
        FakeBridge {}
    }
    // A stand-in of the command palette with its actions; a window handed a stand-in bridge and no palette
    // takes the bridge for it, which has none.
    Component {
        id: fakePalette
        QtObject {
            property bool commandPaletteOpen: false
            function openCommandPalette() { commandPaletteOpen = true }
            function closeCommandPalette() { commandPaletteOpen = false }
        }
    }

    // Stand-ins of the pairing and conversation objects.
    Component {
        id: fakePairing
        QtObject {
            property string state: "idle"
            property int cancels: 0
            function cancel() { cancels++ }
        }
    }
    Component {
        id: fakeMessages
        QtObject {
            property var chats: []
            function startChat(device, number, name) { chats = chats.concat([[device, number, name]]) }
        }
    }

    TestCase {
        id: test

        name: "MainWindowShell"
        when: windowShown

        property var bridge: null
        property var commands: null

        function initTestCase() {
            Fixture.setReduceMotion(Appearance, true)
        }

        function open(properties) {
            dropShared()
            const component = Qt.createComponent("qrc:/qt/qml/app/vellumtide/qml/MainWindow.qml")
            compare(component.status, Component.Ready, component.errorString())
            const props = Object.assign({ visible: true, width: 1120, height: 740 }, properties || {})
            if (props.bridge !== undefined && props.guide === undefined)
                props.guide = props.bridge
            // The stand-in answers the prompts too.
            if (props.bridge && !props.prompts)
                props.prompts = props.bridge
            // A stand-in answers for the device actions as well.
            if (props.bridge && props.deviceActions === undefined)
                props.deviceActions = props.bridge
            if (props.bridge && props.commandPalette === undefined)
                props.commandPalette = props.bridge
            root.window = component.createObject(null, props)
            verify(root.window !== null)
            root.window.requestActivate()
            tryVerify(() => root.window.active, 10000, "the window becomes active")
            return root.window
        }

        function openWithStandIn(extra) {
            bridge = fakeBridge.createObject(root, extra || {})
            return open({ bridge: bridge, doctor: bridge })
        }

        // The rows of a table that need no window of their own go on in the one the previous row of that table
        // left, as a user's steps follow each other in one window: opening a window costs more than most rows
        // (a fresh scene graph), so a table of eight rows opening eight made most of this file's run. Each row
        // still puts the window where it starts from itself; any other test's open() drops the kept one.
        property string sharedKey: ""
        property var sharedBridge: null
        function openShared(key) {
            if (sharedKey === key && root.window !== null)
                return root.window
            const w = open()
            sharedKey = key
            return w
        }
        function openSharedWithStandIn(key) {
            if (sharedKey === key && root.window !== null && sharedBridge !== null) {
                bridge = sharedBridge
                return root.window
            }
            const w = openWithStandIn()
            sharedKey = key
            sharedBridge = bridge
            return w
        }
        // The tests that need no more than a window on a plain stand-in share one window, kept open beside the
        // others from its first such test to the end of the run, since the tests that use it lie between others
        // that open windows of their own. Each starts it with no sheet on show and no answer given.
        property var keptWindow: null
        property var keptBridge: null
        function openKeptWithStandIn() {
            bridge = null  // a shared window's stand-in, left by its last row, goes with its window
            dropShared()
            if (keptWindow === null) {
                keptBridge = fakeBridge.createObject(root)
                keptWindow = open({ bridge: keptBridge, doctor: keptBridge })
            } else {
                root.window = keptWindow
                keptWindow.requestActivate()
                tryVerify(() => keptWindow.active, 10000, "the kept window becomes active again")
            }
            root.window = keptWindow
            bridge = keptBridge
            settleStandIn()
            tryCompare(child("pairingSheet"), "visible", false, 5000, "pairingSheet closes")
            return keptWindow
        }

        function dropShared() {
            if (sharedKey === "")
                return
            sharedKey = ""
            if (root.window) {
                root.window.destroy()
                root.window = null
            }
            if (sharedBridge !== null && sharedBridge !== bridge)
                sharedBridge.destroy()
            sharedBridge = null
        }

        function cleanupTestCase() {
            if (sharedBridge === bridge)
                bridge = null
            dropShared()
            if (keptWindow !== null)
                keptWindow.destroy()
            if (keptBridge !== null)
                keptBridge.destroy()
        }

        function init() {
            Fixture.stage(AppController, { status: "ready" })
            AppController.currentPage = "home"
            Fixture.stage(AppController, { hasDevices: false })
            WalkthroughPreferences.walkthroughCompleted = true
        }

        function cleanup() {
            if (sharedKey !== "") {
                Guide.clearHighlight()
                return
            }
            if (root.window !== null && root.window === keptWindow) {
                root.window = null
                bridge = null
                Guide.clearHighlight()
                return
            }
            if (root.window) {
                root.window.destroy()
                root.window = null
            }
            if (bridge) {
                bridge.destroy()
                bridge = null
            }
            if (commands) {
                commands.destroy()
                commands = null
            }
            Guide.clearHighlight()
        }

        function child(name) {
            const found = findChild(root.window.contentItem, name)
            verify(found !== null, "the window holds " + name)
            return found
        }

        function loadedPage() {
            const loader = child("pageLoader")
            tryVerify(() => loader.status === Loader.Ready && loader.item !== null)
            return loader
        }

        function pageType(loader) {
            return loader.source.toString().split("/").pop().replace(".qml", "")
        }

        // --- page and controller in step ----------------------------------------------------------------

        // [the controller's page when the window loads, the window's page, the page type loaded, the title]
        function test_opens_on_the_controllers_page_data() {
            return [
                { tag: "settings", current: "settings", page: "settings", type: "SettingsPage", title: "Settings" },
                { tag: "empty", current: "", page: "home", type: "HomePage", title: "Home" },
                { tag: "timeline", current: "timeline", page: "timeline", type: "TimelinePage", title: "Timeline" },
                { tag: "unknown id", current: "nowhere", page: "nowhere", type: "HomePage", title: "Home" }
            ]
        }
        function test_opens_on_the_controllers_page(row) {
            AppController.currentPage = row.current
            const w = open()
            compare(w.page, row.page)
            const loader = loadedPage()
            compare(pageType(loader), row.type)
            compare(child("pageTitle").text, row.title)
            compare(loader.item.active, true, "the loaded page is told it is active")
        }

        function test_page_follows_both_ways() {
            const w = open()
            w.page = "photos"
            compare(AppController.currentPage, "photos", "the window's page goes to the controller")
            AppController.currentPage = "deck"
            compare(w.page, "deck", "the controller's page comes to the window")
            compare(pageType(loadedPage()), "DeckPage")
            AppController.currentPage = ""
            compare(w.page, "deck", "an empty page from the controller is not taken")
        }

        // A change of width or of height makes the window report `resizing` at once, and the home page with it,
        // until the window settles again.
        function test_resizing_while_the_size_changes_data() {
            return [
                { tag: "width", width: 1000, height: 740 },
                { tag: "height", width: 1120, height: 650 },
            ]
        }
        function test_resizing_while_the_size_changes(row) {
            const w = open()
            const page = loadedPage().item
            tryCompare(w, "resizing", false)
            const spy = createTemporaryObject(resizingSpy, root, { target: w })
            // The platform answers the new size a moment later; the flag rises with it and falls once settled.
            w.width = row.width
            w.height = row.height
            spy.wait(5000)
            verify(w.resizing)
            verify(page.resizing, "the home page reads the window's flag")
            spy.wait(5000)
            compare(w.resizing, false)
            compare(page.resizing, false)
            compare([w.width, w.height], [row.width, row.height])
        }

        // [rail entry, page type, title, whether the Home entry shows selected]
        function test_rail_entries_load_their_pages_data() {
            return [
                { tag: "messages", id: "messages", type: "MessagesPage", title: "Messages", built: true },
                { tag: "calls", id: "calls", type: "CallsPage", title: "Calls", built: true },
                { tag: "photos", id: "photos", type: "PhotosPage", title: "Photos", built: true },
                { tag: "apps", id: "apps", type: "AppsPage", title: "Apps", built: true },
                { tag: "deck", id: "deck", type: "DeckPage", title: "Deck", built: true },
                { tag: "guide", id: "guide", type: "FeaturesGuidePage", title: "Features guide", built: true },
                { tag: "settings", id: "settings", type: "SettingsPage", title: "Settings", built: true },
                { tag: "home", id: "home", type: "HomePage", title: "Home", built: true }
            ]
        }
        function test_rail_entries_load_their_pages(row) {
            AppController.currentPage = row.id === "home" ? "calls" : "home"
            const w = openShared("rail")
            compare(w.page, AppController.currentPage)
            const before = loadedPage().item
            const nav = child("nav_" + row.id)
            mouseClick(nav)
            compare(w.page, row.id)
            compare(AppController.currentPage, row.id)
            const loader = loadedPage()
            verify(loader.item !== before, "the old page is replaced, not kept")
            compare(pageType(loader), row.type)
            compare(child("pageTitle").text, row.title)
            compare(nav.selected, true)
            // A page not built yet says so; a built one shows no such notice.
            if (row.id === "home") {
                // With no phone in this runner the home page leads to pairing.
                const card = findChild(loader.item, "noPhoneCard")
                verify(card !== null && card.visible, "the home page offers pairing")
            }
            const placeholder = findChild(loader.item, "placeholderMessage")
            compare(placeholder !== null && placeholder.visible, row.built !== true, "the placeholder shows")
            compare(placeholder !== null ? placeholder.text : "",
                    row.built !== true ? "This part of Vellumtide isn't available on this PC yet." : "")
        }

        function test_device_pages_get_the_current_device() {
            AppController.currentPage = "messages"
            open()
            const page = loadedPage().item
            // No paired devices in this runner: the device is empty, never undefined.
            compare(page.deviceId, "")
            compare(page.deviceName, "")
        }

        Component {
            id: renamingDevices
            QtObject {
                property int count: 1
                // Kept where no binding can see it change, as the list's rows are behind its invokables.
                readonly property var rows: ({ name: "Test Phone" })
                function deviceIdAt(row) { return "d1" }
                function deviceNameAt(row) { return rows.name }
                // As the device list does: a rename is told through the count's signal, the count unchanged.
                function rename(to) {
                    rows.name = to
                    countChanged()
                }
            }
        }

        function test_device_pages_follow_a_rename_of_their_device() {
            const devices = createTemporaryObject(renamingDevices, root)
            AppController.currentPage = "messages"
            open({ devices: devices })
            const page = loadedPage().item
            compare(page.deviceName, "Test Phone")
            devices.rename("Scripted Phone")
            compare(page.deviceName, "Scripted Phone", "the page names the phone as it is named now")
        }

        // --- title bar ------------------------------------------------------------------------------------

        function test_timeline_shows_home_selected_and_the_back_button() {
            Fixture.stage(AppController, { hasDevices: true })
            AppController.currentPage = "home"
            const w = open()
            const timeline = child("timelineTopBtn")
            verify(timeline.visible)
            verify(child("refresh").visible)
            verify(!child("backToHome").visible)
            verify(AppController.featureBuilt("timeline"))
            verify(timeline.enabled)
            compare(timeline.label, "Files, clips, links, photos, recordings and sessions")
            mouseClick(timeline)
            compare(w.page, "timeline")
            compare(pageType(loadedPage()), "TimelinePage")
            verify(child("backToHome").visible, "the back button shows on the timeline")
            verify(child("nav_home").selected, "Home stays selected")
            verify(timeline.tonal)
            verify(!child("refresh").visible)
            mouseClick(child("backToHome"))
            compare(w.page, "home")
        }

        function test_without_devices_timeline_and_refresh_hide() {
            Fixture.stage(AppController, { hasDevices: false })
            open()
            verify(!child("timelineTopBtn").visible)
            verify(!child("refresh").visible)
            verify(child("paletteTopBtn").visible)
        }

        function test_refresh_syncs_once() {
            const w = openKeptWithStandIn()
            mouseClick(child("refresh"))
            compare(bridge.countOf("syncNow"), 1)
        }

        // [sharing, the phone's name, the pill's text]
        function test_sharing_pill_data() {
            return [
                { tag: "named", active: true, name: "Pixel", text: "Sharing screen with Pixel" },
                { tag: "unnamed", active: true, name: "", text: "Sharing screen" },
                { tag: "not sharing", active: false, name: "Pixel", text: "" }
            ]
        }
        function test_sharing_pill(row) {
            openWithStandIn({ pcMirrorActive: row.active, pcMirrorDeviceName: row.name })
            const pill = child("sharingPill")
            tryCompare(pill, "visible", row.active)
            if (!row.active)
                return
            compare(pill.fullText, row.text)
            verify(pill.room > 120)
            verify(pill.x >= child("pageTitle").x + child("pageTitle").width + 16, "the pill keeps clear of the title")
            verify(pill.x + pill.width <= child("topBarActions").x - 16 + 0.5, "and of the buttons")
            mouseClick(child("stopSharing"))
            compare(bridge.countOf("stopPcMirror"), 1)
        }

        // --- highlight targets ---------------------------------------------------------------------------

        // [the page shown, the target, the page afterwards, the settings section handed over]
        function test_highlight_targets_data() {
            return [
                { tag: "settings with detail", from: "calls", target: "settings:camera_audio:webcam",
                  page: "settings", section: "camera_audio" },
                { tag: "settings while on settings", from: "settings", target: "settings:storage",
                  page: "settings", section: "storage" },
                { tag: "home detail", from: "calls", target: "home:clipboard", page: "home" },
                { tag: "apps", from: "home", target: "apps:", page: "apps" },
                { tag: "timeline", from: "home", target: "timeline:files", page: "timeline" },
                { tag: "messages", from: "home", target: "messages:thread", page: "messages" },
                { tag: "unknown area", from: "deck", target: "mirror:window", page: "home" }
            ]
        }
        function test_highlight_targets(row) {
            AppController.currentPage = row.from
            const w = openShared("highlight")
            compare(w.page, row.from)
            loadedPage()
            Guide.triggerHighlight(row.target)
            compare(w.page, row.page)
            const loader = loadedPage()
            if (row.section !== undefined) {
                compare(loader.item.currentSection, row.section)
                compare(w.navigation.pendingSettingsSection, "")
            }
            compare(Guide.highlightTarget, row.target, "the target stays set for the page to draw")
            // The window's timer clears it: fired here once it runs, rather than sat out for every row.
            const clearing = findChild(w, "highlightClearTimer")
            verify(clearing !== null && clearing.running && clearing.interval < 10000, "the clearing is on its way")
            clearing.triggered()
            tryCompare(Guide, "highlightTarget", "", 10000, "and is cleared afterwards")
        }

        function test_navigate_and_highlight_goes_again_to_a_target_already_set() {
            AppController.currentPage = "home"
            const w = open()
            Guide.triggerHighlight("photos:album")
            compare(w.page, "photos")
            w.page = "home"
            w.navigation.navigateAndHighlight("photos:album")
            compare(w.page, "photos", "the same target navigates again")
        }

        function test_doctor_target_opens_the_sheet_without_navigating() {
            AppController.currentPage = "calls"
            const w = openWithStandIn({ currentPage: "calls" })
            w.navigation.navigateAndHighlight("doctor:open")
            compare(bridge.countOf("runDoctor"), 1)
            compare(w.page, "calls", "the page does not change")
            const loader = child("doctorLoader")
            tryVerify(() => loader.item !== null && loader.item.opened)
            const sheet = loader.item
            sheet.close()
            bridge.runDoctor()
            verify(loader.item === sheet, "a second request reopens the same sheet")
            verify(sheet.opened)
        }

        function test_pending_dial_goes_to_calls() {
            const w = openWithStandIn({ currentPage: "home" })
            bridge.pendingDial = "+15550100"
            compare(w.page, "calls")
        }

        // --- first run ------------------------------------------------------------------------------------

        // [core status, walkthrough done, welcome loaded, walkthrough loaded, a page loaded]
        function test_first_run_screens_data() {
            return [
                { tag: "starting", status: "starting", done: true, welcome: true, walk: false, page: false },
                { tag: "failed", status: "failed", done: false, welcome: true, walk: false, page: false },
                { tag: "walkthrough", status: "ready", done: false, welcome: false, walk: true, page: false },
                { tag: "normal", status: "ready", done: true, welcome: false, walk: false, page: true }
            ]
        }
        function test_first_run_screens(row) {
            Fixture.stage(AppController, { status: row.status })
            WalkthroughPreferences.walkthroughCompleted = row.done
            const w = open()
            compare(child("welcomeLoader").active, row.welcome)
            compare(child("walkthroughLoader").active, row.walk)
            compare(child("pageLoader").active, row.page)
            compare(child("rail").visible, row.page)
            compare(child("captionButtons").visible, true, "the caption buttons stay usable")
        }

        function test_walkthrough_skip_ends_the_first_run() {
            WalkthroughPreferences.walkthroughCompleted = false
            AppController.currentPage = "settings"
            const w = open()
            const walkthrough = child("walkthroughLoader")
            tryVerify(() => walkthrough.item !== null)
            mouseClick(findChild(walkthrough.item, "walkthroughSkip"))
            compare(WalkthroughPreferences.walkthroughCompleted, true)
            compare(w.page, "home")
            compare(pageType(loadedPage()), "HomePage")
            verify(!walkthrough.active)
            // The rail's entries and the title bar, made once the first-run screens give way, show and navigate.
            compare(child("pageTitle").text, "Home")
            verify(child("nav_home").selected)
            mouseClick(child("nav_settings"))
            compare(w.page, "settings")
            compare(child("pageTitle").text, "Settings")
        }

        // --- prompt sheets --------------------------------------------------------------------------------

        function sheetOf(name) {
            const s = child(name)
            return s
        }

        function raise(kind) {
            if (kind === "remote") {
                bridge.remotePromptDeviceName = "Pixel"
                bridge.remotePromptDeviceId = "phone-1"
            } else if (kind === "pcMirror") {
                bridge.pcMirrorPromptDeviceName = "Pixel"
                bridge.pcMirrorPromptDeviceId = "phone-1"
            } else if (kind === "paste") {
                bridge.continuityPastePromptTitle = "Photo from Pixel"
                bridge.continuityPastePromptBody = "Paste it into Notes?"
                bridge.continuityPastePromptVisible = true
            } else {
                bridge.ringingFrom = "Pixel"
            }
        }

        // [prompt, sheet, button, the call it makes, the dismiss operation]
        function test_answers_are_given_once_data() {
            return [
                { tag: "remote allow", kind: "remote", sheet: "remotePromptSheet", button: "remoteAllow",
                  call: "allowRemoteInput(phone-1)", dismiss: "dismissRemotePrompt" },
                { tag: "remote not now", kind: "remote", sheet: "remotePromptSheet", button: "remoteNotNow",
                  call: "dismissRemotePrompt", dismiss: "dismissRemotePrompt" },
                { tag: "screen allow once", kind: "pcMirror", sheet: "pcMirrorPromptSheet", button: "pcMirrorAllowOnce",
                  call: "allowPcMirrorOnce(phone-1)", dismiss: "dismissPcMirrorPrompt" },
                { tag: "screen allow device", kind: "pcMirror", sheet: "pcMirrorPromptSheet",
                  button: "pcMirrorAllowDevice", call: "allowPcMirrorDevice(phone-1)", dismiss: "dismissPcMirrorPrompt" },
                { tag: "screen not now", kind: "pcMirror", sheet: "pcMirrorPromptSheet", button: "pcMirrorNotNow",
                  call: "dismissPcMirrorPrompt", dismiss: "dismissPcMirrorPrompt" },
                { tag: "paste", kind: "paste", sheet: "continuityPasteSheet", button: "pastePaste",
                  call: "confirmContinuityPaste", dismiss: "dismissContinuityPaste" },
                { tag: "paste keep", kind: "paste", sheet: "continuityPasteSheet", button: "pasteKeep",
                  call: "dismissContinuityPaste", dismiss: "dismissContinuityPaste" },
                { tag: "stop ringing", kind: "ringing", sheet: "ringingSheet", button: "stopRinging",
                  call: "stopRinging", dismiss: "none" }
            ]
        }
        // The kept window's stand-in starts a row with no prompt on show and no answer given.
        function settleStandIn() {
            bridge.ringingFrom = ""
            bridge.remotePromptDeviceId = ""
            bridge.pcMirrorPromptDeviceId = ""
            bridge.continuityPastePromptVisible = false
            for (const name of ["ringingSheet", "remotePromptSheet", "pcMirrorPromptSheet", "continuityPasteSheet"])
                tryCompare(child(name), "visible", false, 5000, name + " closes")
            bridge.calls = []
        }

        function test_answers_are_given_once(row) {
            openSharedWithStandIn("prompts")
            settleStandIn()
            const sheet = sheetOf(row.sheet)
            verify(!sheet.opened)
            raise(row.kind)
            verify(sheet.opened, "the sheet opens with its prompt")
            const button = findChild(sheet, row.button)
            tryVerify(() => button.visible && button.width > 0 && button.opacity === 1)
            mouseClick(button)
            tryCompare(sheet, "opened", false, 5000, "the sheet closes once the bridge clears the prompt")
            compare(bridge.calls, [row.call], "one answer, and no dismissal after it")
        }

        // [prompt, sheet, how the user closes it, the dismiss operation]
        function test_user_dismissal_declines_once_data() {
            return [
                { tag: "remote escape", kind: "remote", sheet: "remotePromptSheet", how: "escape", dismiss: "dismissRemotePrompt" },
                { tag: "remote beside the card", kind: "remote", sheet: "remotePromptSheet", how: "scrim", dismiss: "dismissRemotePrompt" },
                { tag: "screen escape", kind: "pcMirror", sheet: "pcMirrorPromptSheet", how: "escape", dismiss: "dismissPcMirrorPrompt" },
                { tag: "paste escape", kind: "paste", sheet: "continuityPasteSheet", how: "escape", dismiss: "dismissContinuityPaste" },
                { tag: "paste beside the card", kind: "paste", sheet: "continuityPasteSheet", how: "scrim", dismiss: "dismissContinuityPaste" }
            ]
        }
        function test_user_dismissal_declines_once(row) {
            openSharedWithStandIn("prompts")
            settleStandIn()
            const sheet = sheetOf(row.sheet)
            raise(row.kind)
            verify(sheet.opened)
            if (row.how === "escape")
                keyClick(Qt.Key_Escape)
            else
                mouseClick(sheet, 60, sheet.height - 60)
            compare(sheet.opened, false)
            compare(bridge.calls, [row.dismiss])
            // The bridge clears the prompt a moment later; nothing more is said.
            tryVerify(() => bridge.remotePromptDeviceId === "" && bridge.pcMirrorPromptDeviceId === ""
                      && !bridge.continuityPastePromptVisible)
            compare(bridge.calls, [row.dismiss])
            raise(row.kind)
            verify(sheet.opened, "the next prompt of the kind opens the sheet again")
        }

        function test_escape_and_scrim_leave_the_ringing_sheet() {
            openKeptWithStandIn()
            const sheet = sheetOf("ringingSheet")
            raise("ringing")
            verify(sheet.opened)
            keyClick(Qt.Key_Escape)
            mouseClick(sheet, 60, sheet.height - 60)
            verify(sheet.opened, "the ringing sheet is not dismissable")
            compare(bridge.calls, [])
            bridge.ringingFrom = ""
            verify(!sheet.opened, "it closes when the ringing ends")
        }

        function test_prompt_texts_follow_the_bridge() {
            openKeptWithStandIn()
            raise("remote")
            const sheet = sheetOf("remotePromptSheet")
            const question = findChild(sheet, "promptQuestion")
            compare(question.text, "Allow Pixel to control this PC?")
            bridge.remotePromptDeviceName = "Galaxy"
            compare(question.text, "Allow Galaxy to control this PC?")
            compare(findChild(sheet, "promptExplanation").text,
                    "Galaxy wants to use this PC's mouse and keyboard. You can change this in Settings.")
        }

        // [title given, question shown]
        function test_paste_prompt_title_data() {
            return [
                { tag: "empty title", title: "", shown: "Photo ready on clipboard" },
                { tag: "given title", title: "Scan from Pixel", shown: "Scan from Pixel" }
            ]
        }
        function test_paste_prompt_title(row) {
            openKeptWithStandIn()
            bridge.continuityPastePromptTitle = row.title
            bridge.continuityPastePromptVisible = true
            compare(findChild(sheetOf("continuityPasteSheet"), "promptQuestion").text, row.shown)
        }

        function test_a_pending_prompt_opens_with_the_window() {
            bridge = fakeBridge.createObject(root, { remotePromptDeviceId: "phone-1", remotePromptDeviceName: "Pixel" })
            open({ bridge: bridge })
            verify(child("remotePromptSheet").opened)
        }

        // The comb behind the content exists only under the hive theme: made when the theme is picked, gone
        // once another is.
        function test_the_comb_is_made_only_for_the_hive_theme() {
            const was = Preferences.theme
            Preferences.theme = "bloom"
            const w = open()
            compare(findChild(w.contentItem, "hiveComb"), null)
            Preferences.theme = "hive"
            const comb = findChild(w.contentItem, "hiveComb")
            verify(comb !== null, "the hive theme makes the comb")
            tryCompare(comb, "opacity", 1)
            verify(comb.visible)
            Preferences.theme = "glass"
            tryVerify(() => findChild(w.contentItem, "hiveComb") === null, 5000, "the comb goes with its theme")
            Preferences.theme = was
        }

        function test_pairing_sheet_from_the_rail() {
            openKeptWithStandIn()
            const sheet = sheetOf("pairingSheet")
            mouseClick(child("pairButton"))
            verify(sheet.opened)
            const close = findChild(sheet, "pairingClose")
            tryVerify(() => close !== null && close.visible && close.opacity === 1)
            mouseClick(close)
            verify(!sheet.opened, "the panel's cancel closes the sheet")
        }

        // --- page signals -----------------------------------------------------------------------------------

        function test_text_request_from_calls_opens_the_conversation() {
            const messages = fakeMessages.createObject(root)
            AppController.currentPage = "calls"
            const w = open({ messages: messages })
            loadedPage().item.textRequested("+15550100", "Ann")
            compare(messages.chats, [["", "+15550100", "Ann"]])
            compare(w.page, "messages")
            compare(pageType(loadedPage()), "MessagesPage")
            messages.destroy()
        }

        function test_guide_signals() {
            AppController.currentPage = "guide"
            const w = open()
            loadedPage().item.showMeRequested("deck:tile")
            compare(w.page, "deck")
            compare(Guide.highlightTarget, "deck:tile")
            w.page = "guide"
            loadedPage().item.restartWalkthroughRequested()
            compare(WalkthroughPreferences.walkthroughCompleted, false)
            verify(child("walkthroughLoader").active, "the walkthrough shows again")
            verify(!child("pageLoader").active, "and no page exists meanwhile")
        }

        // --- pairing sheet ----------------------------------------------------------------------------------

        // [core status, walkthrough done, the sheet opens on "comparing"]
        function test_comparing_opens_the_pairing_sheet_data() {
            return [
                { tag: "normal", status: "ready", done: true, opens: true },
                { tag: "welcome screen", status: "starting", done: true, opens: false },
                { tag: "walkthrough", status: "ready", done: false, opens: false }
            ]
        }
        function test_comparing_opens_the_pairing_sheet(row) {
            Fixture.stage(AppController, { status: row.status })
            WalkthroughPreferences.walkthroughCompleted = row.done
            const pairing = fakePairing.createObject(root)
            open({ pairing: pairing })
            const sheet = child("pairingSheet")
            pairing.state = "comparing"
            compare(sheet.opened, row.opens)
            if (row.opens) {
                pairing.state = "confirmed"
                pairing.state = "comparing"
                compare(pairing.cancels, 0, "an open sheet is not opened again")
                sheet.close()
                compare(pairing.cancels, 1, "closing ends the pairing mode")
            }
            pairing.destroy()
        }

        // --- command palette --------------------------------------------------------------------------------

        function test_palette_shortcut_toggles_data() {
            return [{ tag: "Ctrl+K", key: Qt.Key_K }, { tag: "Ctrl+P", key: Qt.Key_P }]
        }
        function test_palette_shortcut_toggles(row) {
            bridge = fakeBridge.createObject(root)
            commands = fakePalette.createObject(root)
            open({ bridge: bridge, commandPalette: commands })
            const loader = child("commandPaletteLoader")
            keyClick(row.key, Qt.ControlModifier)
            compare(commands.commandPaletteOpen, true)
            verify(loader.active)
            keyClick(row.key, Qt.ControlModifier)
            compare(commands.commandPaletteOpen, false)
            verify(!loader.active)
            mouseClick(child("paletteTopBtn"))
            compare(commands.commandPaletteOpen, true, "the Commands button opens it too")
        }

        function test_without_the_palette_the_commands_button_says_so() {
            openKeptWithStandIn()
            mouseClick(child("paletteTopBtn"))
            keyClick(Qt.Key_K, Qt.ControlModifier)
            const toast = child("toast")
            tryCompare(toast, "visible", true)
            compare(toast.message, "The command palette isn't available on this PC yet.")
        }

        // --- pictures ---------------------------------------------------------------------------------------

        // Each rail entry and a prompt sheet at the normal and at the minimum size, for a person to look at.
        function test_pictures_data() {
            return [
                { tag: "normal", width: 1120, height: 740 },
                { tag: "minimum", width: 880, height: 600 }
            ]
        }
        function test_pictures(row) {
            Fixture.stage(AppController, { hasDevices: true })
            const w = open({ width: row.width, height: row.height })
            tryCompare(w, "width", row.width)
            tryCompare(w, "height", row.height)
            const dir = Fixture.screenshotDir() + "/main-window-quick/"
            const ids = ["home", "messages", "calls", "photos", "apps", "deck", "guide", "settings", "timeline"]
            for (const id of ids) {
                w.page = id
                const loader = loadedPage()
                Frames.drawn(this, loader.item)
                verify(Fixture.savePng(w.contentItem, dir + row.tag + "-" + id + ".png"))
            }
            // The last nav entry ends clear of the pair button.
            const last = child("nav_settings")
            const pair = child("pairButton")
            verify(last.mapToItem(null, 0, last.height).y <= pair.mapToItem(null, 0, 0).y,
                   "the rail's entries do not run into the pair button")
        }

        // Every prompt sheet and the sharing pill at both sizes, for a person to look at.
        function test_sheet_pictures_data() {
            return test_pictures_data()
        }
        function test_sheet_pictures(row) {
            bridge = fakeBridge.createObject(root, { pcMirrorActive: true, pcMirrorDeviceName: "Pixel 8 Pro" })
            const w = open({ bridge: bridge, width: row.width, height: row.height })
            tryCompare(w, "width", row.width)
            tryCompare(w, "height", row.height)
            const dir = Fixture.screenshotDir() + "/main-window-quick/"
            for (const kind of ["ringing", "remote", "pcMirror", "paste"]) {
                raise(kind)
                const sheet = child(kind === "ringing" ? "ringingSheet" : kind === "remote" ? "remotePromptSheet"
                                    : kind === "pcMirror" ? "pcMirrorPromptSheet" : "continuityPasteSheet")
                verify(sheet.opened)
                const card = findChild(sheet, "sheetCard")
                tryCompare(card, "opacity", 1)
                Frames.drawn(this, sheet)
                verify(Fixture.savePng(w.contentItem, dir + row.tag + "-sheet-" + kind + ".png"))
                // The card keeps inside the window with its margins.
                const topLeft = card.mapToItem(null, 0, 0)
                verify(topLeft.x >= 24 && topLeft.y >= 24 && topLeft.x + card.width <= w.width - 24
                       && topLeft.y + card.height <= w.height - 24, kind)
                bridge.ringingFrom = ""
                bridge.remotePromptDeviceId = ""
                bridge.pcMirrorPromptDeviceId = ""
                bridge.continuityPastePromptVisible = false
                tryCompare(sheet, "visible", false)
            }
        }
    }

    Component {
        id: resizingSpy
        SignalSpy { signalName: "resizingChanged" }
    }
}
