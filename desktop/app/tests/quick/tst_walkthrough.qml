import QtQuick
import QtTest
import app.vellumtide
import app.vellumtide.testing
import "Frames.js" as Frames

// The first-run screens and the features guide on a real window against the real controller and
// preferences: the walkthrough's steps follow its keys, its segments and the step preference both ways; the
// welcome page follows the core's status; the guide filters and searches its catalogue, badges the PC-side
// features without a phone, and its reader follows the controller's open document.
Item {
    id: root

    width: 1120
    height: 740

    Item {
        id: host

        width: 1120
        height: 740
    }

    TestCase {
        id: test

        name: "Walkthrough"
        when: windowShown

        property var page: null
        property var events: []

        function initTestCase() {
            Fixture.setReduceMotion(Appearance, true)
        }

        function init() {
            Fixture.stage(AppController, { status: "ready", error: "" })
            WalkthroughPreferences.walkthroughCompleted = false
            WalkthroughPreferences.walkthroughStep = 0
            Guide.closeGuideDoc()
            events = []
        }

        function cleanup() {
            host.width = root.width
            host.height = root.height
            if (page)
                page.destroy()
            page = null
            wait(0)
        }

        function create(file, properties) {
            const component = Qt.createComponent("qrc:/qt/qml/app/vellumtide/qml/pages/" + file)
            compare(component.status, Component.Ready, component.errorString())
            page = component.createObject(host, properties || {})
            verify(page !== null)
            if (!properties || properties.width === undefined)
                page.width = Qt.binding(() => host.width)
            page.height = Qt.binding(() => host.height)
            return page
        }

        function walkthrough() {
            const p = create("WalkthroughPage.qml")
            p.completed.connect(() => events = events.concat(["completed"]))
            p.openGuideRequested.connect(() => events = events.concat(["guide"]))
            tryVerify(() => p.activeFocus, 5000, "the page takes the keys")
            return p
        }

        // Waits until `item` stands still in its window across two looks a frame apart.
        function settled(item) {
            let last = null
            tryVerify(() => {
                Frames.drawn(this, item)
                const at = item.mapToItem(null, 0, 0)
                const still = last !== null && at.x === last.x && at.y === last.y
                last = at
                return still
            }, 5000, item.objectName + " settles")
        }

        function child(name) {
            const found = findChild(page, name)
            verify(found !== null, name)
            return found
        }

        // --- walkthrough ----------------------------------------------------------------------------

        // [keys pressed from a starting step, the step after, what was signalled]
        function test_keys_move_between_steps_data() {
            return [
                { tag: "alt-right", from: 0, keys: [[Qt.Key_Right, Qt.AltModifier]], step: 1, events: [] },
                { tag: "alt-right twice", from: 2, keys: [[Qt.Key_Right, Qt.AltModifier], [Qt.Key_Right, Qt.AltModifier]],
                  step: 4, events: [] },
                { tag: "alt-left", from: 3, keys: [[Qt.Key_Left, Qt.AltModifier]], step: 2, events: [] },
                { tag: "alt-left on the first", from: 0, keys: [[Qt.Key_Left, Qt.AltModifier]], step: 0, events: [] },
                { tag: "right alone", from: 2, keys: [[Qt.Key_Right, Qt.NoModifier]], step: 2, events: [] },
                { tag: "alt-right on the last", from: 6, keys: [[Qt.Key_Right, Qt.AltModifier]], step: 6,
                  events: ["completed"] },
                { tag: "escape", from: 3, keys: [[Qt.Key_Escape, Qt.NoModifier]], step: 3, events: ["completed"] }
            ]
        }
        function test_keys_move_between_steps(row) {
            WalkthroughPreferences.walkthroughStep = row.from
            const p = walkthrough()
            compare(p.step, row.from)
            for (const [key, modifiers] of row.keys)
                keyClick(key, modifiers)
            compare(p.step, row.step)
            compare(WalkthroughPreferences.walkthroughStep, row.step, "the step is kept in the preferences")
            compare(events, row.events)
            compare(WalkthroughPreferences.walkthroughCompleted, row.events.length > 0)
        }

        function test_a_stored_step_out_of_range_opens_in_range_data() {
            return [{ tag: "nine", stored: 9, step: 6 }, { tag: "minus two", stored: -2, step: 0 },
                    { tag: "four", stored: 4, step: 4 }]
        }
        function test_a_stored_step_out_of_range_opens_in_range(row) {
            WalkthroughPreferences.walkthroughStep = row.stored
            const p = walkthrough()
            compare(p.step, row.step)
            compare(WalkthroughPreferences.walkthroughStep, row.step)
        }

        function test_a_segment_jumps_and_the_body_starts_at_its_top() {
            WalkthroughPreferences.walkthroughStep = 1
            const p = walkthrough()
            const body = child("walkthroughBody")
            host.height = 520  // a short window: the step's content scrolls
            Frames.drawn(this, page)
            verify(body.contentHeight > body.height, body.contentHeight + " in " + body.height)
            body.contentY = 40
            mouseClick(child("walkthroughSegment5"))
            compare(p.step, 5)
            compare(body.contentY, 0)
            mouseClick(child("walkthroughSegment0"))
            compare(p.step, 0)
            host.height = root.height
        }

        function test_the_footer_and_header_follow_the_step() {
            const p = walkthrough()
            verify(!child("walkthroughBack").visible, "no Back on the first step")
            verify(child("walkthroughSkip").visible)
            verify(!child("walkthroughOpenGuide").visible)
            compare(child("walkthroughNext").text, "Get started")
            p.step = 3
            verify(child("walkthroughBack").visible)
            compare(child("walkthroughNext").text, "Next")
            p.step = 6
            verify(!child("walkthroughSkip").visible, "no Skip on the last step")
            verify(child("walkthroughOpenGuide").visible)
            compare(child("walkthroughNext").text, "Done")
            compare(child("walkthroughTrack").Accessible.name, "Step 7 of 7")
        }

        function test_open_features_guide_finishes_towards_the_guide() {
            WalkthroughPreferences.walkthroughStep = 6
            walkthrough()
            mouseClick(child("walkthroughOpenGuide"))
            compare(events, ["guide"])
            verify(WalkthroughPreferences.walkthroughCompleted)
        }

        function test_restarting_moves_a_shown_walkthrough_back_to_the_start() {
            WalkthroughPreferences.walkthroughStep = 4
            const p = walkthrough()
            compare(p.step, 4)
            WalkthroughPreferences.restartWalkthrough()
            compare(p.step, 0)
            verify(!WalkthroughPreferences.walkthroughCompleted)
        }

        function test_the_install_command_names_the_version() {
            const version = Updates.version
            Fixture.stage(Updates, { version: "0.1.5" })
            const p = walkthrough()
            compare(p.adbCommand, "adb install -r Vellumtide-0.1.5-android.apk")
            p.step = 2
            compare(child("adbCommand").text, "adb install -r Vellumtide-0.1.5-android.apk")
            Fixture.stage(Updates, { version: version })
        }

        function test_without_a_phone_the_sharing_step_shows_the_summary() {
            const p = walkthrough()
            p.step = 4
            verify(!p.hasPairedDevice)
            verify(child("shareSummary").visible)
            verify(!child("shareSwitches").visible)
            compare(p.defaultOnLabels.length, 7)
            compare(p.optInLabels.length, 3)
            // Without a phone a switch changes only the page's map.
            p.setDeviceToggleValue("pc_mirror", true)
            verify(p.isDeviceToggleOn("pc_mirror"))
            verify(!p.isDeviceToggleOn("no_such_toggle"))
        }

        function test_the_pc_pairs_only_while_the_pairing_step_shows() {
            const p = walkthrough()
            const panel = child("walkthroughPairingPanel")
            tryVerify(() => panel.item !== null)
            verify(!panel.item.running)
            p.step = 3
            verify(panel.item.running, "pairing mode on the pairing step")
            verify(panel.item.compact, "the panel's narrow layout")
            verify(!panel.item.cancellable)
            keyClick(Qt.Key_Right, Qt.AltModifier)
            verify(!panel.item.running, "leaving the step ends pairing mode")
            keyClick(Qt.Key_Left, Qt.AltModifier)
            verify(panel.item.running, "coming back starts it again")
            p.visible = false
            verify(!panel.item.running, "a hidden walkthrough does not pair")
        }

        // [card inner width, columns of the first step's feature grid]
        function test_the_feature_grid_has_two_columns_from_480_data() {
            // The card's inner width is the page's width less the margins (56) and the card's padding (36).
            return [{ tag: "479", inner: 479, columns: 1 }, { tag: "480", inner: 480, columns: 2 }]
        }
        function test_the_feature_grid_has_two_columns_from_480(row) {
            walkthrough()
            host.width = row.inner + 56 + 36
            const grid = child("featureGrid")
            tryCompare(grid, "width", row.inner)
            compare(grid.columns, row.columns)
            host.width = root.width
        }

        // --- welcome page ---------------------------------------------------------------------------

        function test_the_welcome_page_follows_the_core_status_data() {
            return [
                { tag: "starting", status: "starting", error: "", spinner: true, failure: false,
                  line: "Your phone and this PC, together. Pair once and they find each other from then on." },
                { tag: "failed", status: "failed", error: "can't open the data folder: permission denied",
                  spinner: false, failure: true, line: "Vellumtide couldn't start." },
                { tag: "failed without a reason", status: "failed", error: "", spinner: false, failure: true,
                  line: "Vellumtide couldn't start." }
            ]
        }
        function test_the_welcome_page_follows_the_core_status(row) {
            Fixture.stage(AppController, { status: row.status, error: row.error })
            create("WelcomePage.qml")
            compare(child("welcomeSpinner").visible, row.spinner)
            compare(child("welcomeFailure").visible, row.failure)
            compare(child("welcomeStatus").text, row.line)
            verify(child("openLogs").visible === row.failure, "the logs button shows with any failure")
            if (row.failure) {
                compare(child("welcomeError").text, row.error)
                verify(child("welcomeError").width <= child("welcomeColumn").width, "the error wraps in the column")
            }
            compare(child("welcomePairingPanel").active, false, "no pairing while the core isn't ready")
            for (const [w, h] of [[1120, 740], [880, 600]]) {
                host.width = w
                host.height = h
                Frames.drawn(this, page)
                const file = Fixture.screenshotDir() + "/welcome-" + row.tag.replace(/ /g, "-") + "-" + w + "x" + h + ".png"
                verify(Fixture.savePng(page, file), file)
            }
            host.width = root.width
            host.height = root.height
        }

        function test_the_welcome_column_is_at_most_460_wide_data() {
            return [{ tag: "300", width: 300, column: 252 }, { tag: "508", width: 508, column: 460 },
                    { tag: "900", width: 900, column: 460 }]
        }
        function test_the_welcome_column_is_at_most_460_wide(row) {
            Fixture.stage(AppController, { status: "starting" })
            create("WelcomePage.qml", { width: row.width })
            compare(child("welcomeColumn").width, row.column)
        }

        function test_the_welcome_page_pairs_while_the_core_is_ready() {
            Fixture.stage(AppController, { status: "ready" })
            create("WelcomePage.qml")
            const panel = child("welcomePairingPanel")
            tryVerify(() => panel.item !== null)
            verify(panel.item.running, "the PC is in pairing mode while the page shows")
            page.visible = false
            verify(!panel.item.running)
        }

        // --- features guide -------------------------------------------------------------------------

        function guide() {
            const p = create("FeaturesGuidePage.qml")
            p.showMeRequested.connect(target => events = events.concat([target]))
            return p
        }

        // The card shown for `id` once the list has laid out its current rows (rows of an earlier filter may
        // still await deletion).
        function card(id) {
            const list = child("featureList")
            list.forceLayout()
            Frames.drawn(this, page)  // the rows are placed
            for (let i = 0; i < list.count; ++i) {
                const item = list.itemAtIndex(i)
                if (item && item.modelData.id === id) {
                    // Its actions stand at the right once the row has been laid out.
                    const links = findChild(item, "learnMore").parent
                    tryVerify(() => !isPolishScheduled(links) && links.mapToItem(list, 0, 0).x > list.width / 2)
                    return item
                }
            }
            fail("no card " + id)
        }

        function names(p) {
            return p.filteredFeatures.map(f => f.name)
        }

        // [area, query, the cards listed]
        function test_the_guide_filters_by_area_then_by_the_shown_texts_data() {
            return [
                { tag: "ctrl+alt", area: "all", query: "ctrl+alt",
                  names: ["Continuity camera", "Drop shelf", "Command palette"] },
                { tag: "case and spaces", area: "all", query: "  CTRL+ALT ",
                  names: ["Continuity camera", "Drop shelf", "Command palette"] },
                { tag: "surfaces", area: "surfaces", query: "",
                  names: ["Desk mode", "Drop shelf", "Vellum Island", "Timeline", "Command palette"] },
                { tag: "messages area first", area: "messages", query: "phone", names: ["Messages"] },
                { tag: "ids are not searched", area: "all", query: "pc-mirror", names: [] },
                { tag: "nothing", area: "all", query: "zzz", names: [] }
            ]
        }
        function test_the_guide_filters_by_area_then_by_the_shown_texts(row) {
            const p = guide()
            compare(p.allFeatures.length, 27)
            compare(p.filteredFeatures.length, 27)
            p.selectedArea = row.area
            p.searchQuery = row.query
            compare(names(p), row.names)
            compare(child("guideEmpty").visible, row.names.length === 0)
        }

        function test_typing_in_the_search_field_filters_and_clear_empties_it() {
            const p = guide()
            mouseClick(child("guideSearch"))
            keyClick(Qt.Key_W)
            keyClick(Qt.Key_A)
            keyClick(Qt.Key_K)
            keyClick(Qt.Key_E)
            compare(p.searchQuery, "wake")
            compare(names(p), ["Wake PC"])
            mouseClick(child("areaChip_surfaces"))
            compare(p.selectedArea, "surfaces")
            compare(names(p), [])
        }

        // [card, what its badge reads with no phone connected]
        function test_without_a_phone_only_pc_features_carry_badges_data() {
            return [
                { tag: "send queue", id: "send_queue", label: "Ready on PC", tone: "available" },
                { tag: "doctor", id: "doctor", label: "Ready on PC", tone: "available" },
                { tag: "folders", id: "folder_sync", label: "Opt-in on Home", tone: "off" },
                { tag: "wake off", id: "wol", wake: "disabled", label: "Off in Settings", tone: "off" },
                { tag: "wake on", id: "wol", wake: "enabled", label: "Ready on PC", tone: "available" },
                { tag: "speaker off", id: "speaker", pref: [Preferences, "streamPcAudioToPhone", false],
                  label: "Off in Settings", tone: "off" },
                { tag: "speaker on", id: "speaker", pref: [Preferences, "streamPcAudioToPhone", true],
                  label: "Ready on PC", tone: "available" },
                { tag: "island on", id: "vellum_island", pref: [IslandPreferences, "vellumIsland", true],
                  label: "Ready on PC", tone: "available" },
                { tag: "notifications", id: "notifications", label: "", tone: "neutral" },
                { tag: "remote input", id: "remote_input", label: "", tone: "neutral" }
            ]
        }
        function test_without_a_phone_only_pc_features_carry_badges(row) {
            const wake = Wake.wakeState
            if (row.wake !== undefined)
                Fixture.stage(Wake, { wakeState: row.wake })
            const pref = row.pref ? row.pref[0][row.pref[1]] : undefined
            if (row.pref)
                row.pref[0][row.pref[1]] = row.pref[2]
            const p = guide()
            verify(child("connectBanner").visible)
            const record = p.allFeatures.filter(f => f.id === row.id)[0]
            const status = p.statusForFeature(record)
            compare(status.label, row.label)
            compare(status.tone, row.tone)
            compare(status.visible, row.label !== "")
            Fixture.stage(Wake, { wakeState: wake })
            if (row.pref)
                row.pref[0][row.pref[1]] = pref
        }

        function test_show_me_emits_the_cards_target() {
            const p = guide()
            p.searchQuery = "webcam"
            mouseClick(findChild(card("webcam"), "showMe"))
            compare(events, ["settings:camera_audio:webcam"])
        }

        // --- handbook reader ------------------------------------------------------------------------

        function test_the_reader_follows_the_open_document() {
            const p = guide()
            const reader = child("handbookSheet")
            verify(!reader.opened)
            mouseClick(child("readFullGuide"))
            tryVerify(() => reader.opened)
            verify(Guide.guideDocOpen)
            compare(p.activeDocKey, "overview")
            verify(child("chapterTab_overview").current, "the overview tab is marked")
            verify(child("handbookTitle").text !== "")

            // A chapter tab opens its chapter in place and marks it: clicked once the card has settled (it grows
            // in, and centres again as the chapter's text comes), or the click lands where the tab no longer is.
            settled(child("chapterTab_setup"))
            mouseClick(child("chapterTab_setup"))
            compare(p.activeDocKey, "setup")
            verify(child("chapterTab_setup").current)
            verify(!child("chapterTab_overview").current)

            // Escape closes the sheet and the document.
            keyClick(Qt.Key_Escape)
            tryVerify(() => !reader.opened)
            verify(!Guide.guideDocOpen)
            tryVerify(() => !reader.visible)  // faded: the page takes clicks again

            // A card's document opens the sheet again and marks no tab.
            p.searchQuery = "send files"
            mouseClick(findChild(card("transfers"), "learnMore"))
            tryVerify(() => reader.opened)
            verify(Guide.guideDocOpen)
            compare(p.activeDocKey, "transfers")
            verify(child("handbookText").text.indexOf("What it does") >= 0, child("handbookText").text)
            verify(!p.guideChapters.some(c => child("chapterTab_" + c.key).current))

            // A document opened by something else replaces the text in place; the tab marking stays.
            const before = child("handbookTitle").text
            Guide.openGuideDoc("overview")
            verify(reader.opened)
            verify(child("handbookTitle").text !== before)
            compare(p.activeDocKey, "transfers")

            // The footer's Close closes both.
            settled(child("handbookDone"))
            mouseClick(child("handbookDone"))
            tryVerify(() => !reader.opened)
            verify(!Guide.guideDocOpen)
        }

        function test_a_document_open_before_the_page_shows_with_it() {
            Guide.openGuideDoc("faq")
            guide()
            tryVerify(() => child("handbookSheet").opened)
            verify(child("handbookBody").height <= 380)
        }
    }
}
