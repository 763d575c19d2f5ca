import QtQuick
import QtTest
import app.vellumtide
import app.vellumtide.prompts

// Photos and scans from the phone, and the prompt to paste one: asking names what the phone opens; a paste
// into a window that is not there falls back to the clipboard hint.
TestCase {
    name: "ContinuityCamera"

    readonly property string hint: "Image is on your clipboard. Press Ctrl+V in your target app."

    SignalSpy { id: toasts; target: AppController; signalName: "toast" }

    function nextToast() {
        toasts.wait(15000)
        return toasts.signalArguments[toasts.count - 1][0]
    }

    function initTestCase() {
        tryVerify(function() { return Phone.connectedToPc() }, 15000, "the phone shows connected on the PC")
    }

    function init() {
        toasts.clear()
        Phone.rememberWindow("")
    }

    function test_start_data() {
        return [{ tag: "photo", mode: "photo", opens: "Opening camera on Test Phone\u2026" },
                { tag: "scan", mode: "scan", opens: "Opening document scanner on Test Phone\u2026" },
                { tag: "scan in capitals with blanks", mode: "  SCAN ", opens: "Opening document scanner on Test Phone\u2026" },
                { tag: "another word", mode: "video", opens: "Opening camera on Test Phone\u2026" }]
    }
    // Nothing is selected, so the first phone in the list is the one asked; a word that is no mode asks for a
    // photo.
    function test_start(row) {
        Prompts.startContinuityCamera(row.mode)
        compare(nextToast(), row.opens)
        Prompts.cancelContinuityCamera()
    }

    function test_start_without_a_phone() {
        Phone.showNoPhones(true)
        Prompts.startContinuityCamera("photo")
        const shown = nextToast()
        Phone.showNoPhones(false)
        compare(shown, "Pair your phone first to take a photo or scan a document.")
        verify(Phone.connectedToPc())
    }

    function test_confirm_without_a_window_gives_the_clipboard_hint() {
        Phone.offerPaste("Photo from Test Phone", "Paste it into Notes?", "Notes")
        verify(Phone.pastePromptShown())
        Prompts.confirmContinuityPaste()
        verify(!Phone.pastePromptShown(), "the prompt closes")
        compare(nextToast(), hint)
    }

    function test_confirm_never_claims_a_paste_that_did_not_happen() {
        Phone.rememberWindow("Notes")
        Phone.offerPaste("Photo from Test Phone", "Paste it into Notes?", "Notes")
        Prompts.confirmContinuityPaste()
        verify(!Phone.pastePromptShown())
        compare(nextToast(), hint)
    }

    function test_dismiss_closes_without_pasting() {
        Phone.offerPaste("Photo from Test Phone", "Paste it into Notes?", "Notes")
        Prompts.dismissContinuityPaste()
        verify(!Phone.pastePromptShown())
        Prompts.confirmContinuityPaste()
        compare(nextToast(), hint)
        compare(toasts.count, 1, "dismissing toasted nothing")
    }
}
