import QtQuick
import QtTest
import app.vellumtide
import app.vellumtide.testing

// What the main window lays over its pages, on the real window: the first-run screens, the prompt sheets answered
// once, the pairing sheet, the command palette and the sharing pill. The prompts come from a stand-in whose answers
// are counted and which clears a prompt a moment later, as the controller's refresh does.
Item {
    id: root

    MainWindowCase {
        id: test

        name: "MainWindowOverlays"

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

        function test_answers_are_given_once(row) {
            openKeptWithStandIn()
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
            openKeptWithStandIn()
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

        // An answer clears the phone's id and name at once, while the sheet still fades out with its buttons:
        // the question keeps naming the phone that asked until the sheet is gone, never "Allow  to ...".
        function test_a_prompt_names_its_phone_until_its_sheet_is_gone_data() {
            return [
                { tag: "remote", sheet: "remotePromptSheet", question: "Allow Pixel to control this PC?" },
                { tag: "pcMirror", sheet: "pcMirrorPromptSheet", question: "Allow Pixel to view this PC's screen?" },
                { tag: "ringing", sheet: "ringingSheet", question: "Pixel is ringing this PC" }
            ]
        }
        function test_a_prompt_names_its_phone_until_its_sheet_is_gone(row) {
            openKeptWithStandIn()
            raise(row.tag)
            const sheet = sheetOf(row.sheet)
            verify(sheet.opened)
            const question = findChild(sheet, "promptQuestion")
            compare(question.text, row.question)
            tryCompare(findChild(sheet, "sheetCard"), "opacity", 1, 5000, "the sheet has faded in")
            bridge.ringingFrom = ""
            bridge.remotePromptDeviceName = ""
            bridge.remotePromptDeviceId = ""
            bridge.pcMirrorPromptDeviceName = ""
            bridge.pcMirrorPromptDeviceId = ""
            verify(!sheet.opened)
            verify(sheet.visible, "the sheet fades out")
            compare(question.text, row.question)
            tryCompare(sheet, "visible", false, 5000)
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

        // --- sharing pill ------------------------------------------------------------------------------------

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
    }
}
