import QtQuick
import QtTest
import app.vellumtide
import app.vellumtide.testing

// The main window's navigation on the real window and the real controller: its page kept in step with the
// controller, the rail and the title bar, highlight targets and the pages' own requests. The first-run screens
// and the sheets are in tst_main_window_overlays.qml, the pictures in tst_main_window_look.qml.
Item {
    id: root

    MainWindowCase {
        id: test

        name: "MainWindowShell"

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
    }

    Component {
        id: resizingSpy
        SignalSpy { signalName: "resizingChanged" }
    }
}
