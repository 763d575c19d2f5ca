import QtQuick
import QtTest
import app.vellumtide
import app.vellumtide.prompts

// Photos and scans from the phone, and the prompt to paste one. Capturing is not part of this build: asking
// says so and the phone is never asked in vain; pasting falls back to the clipboard hint.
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
        return [{ tag: "photo", mode: "photo" }, { tag: "scan", mode: "scan" }]
    }
    // Nothing is selected, so the first phone in the list is the one asked.
    function test_start(row) {
        AppController.startContinuityCamera(row.mode)
        compare(nextToast(), "Taking a photo or scan on Test Phone is not supported on this PC yet.")
    }

    function test_start_without_a_phone() {
        Phone.showNoPhones(true)
        AppController.startContinuityCamera("photo")
        const shown = nextToast()
        Phone.showNoPhones(false)
        compare(shown, "Pair your phone first to take a photo or scan a document.")
        verify(Phone.connectedToPc())
    }

    function test_unknown_mode_asks_nobody() {
        AppController.startContinuityCamera("video")
        AppController.confirmContinuityPaste()
        compare(nextToast(), hint, "the first toast is the marker's: the unknown mode toasted nothing")
        compare(toasts.count, 1)
    }

    function test_confirm_without_a_window_gives_the_clipboard_hint() {
        Phone.offerPaste("Photo from Test Phone", "Paste it into Notes?", "Notes")
        verify(Phone.pastePromptShown())
        AppController.confirmContinuityPaste()
        verify(!Phone.pastePromptShown(), "the prompt closes")
        compare(nextToast(), hint)
    }

    function test_confirm_never_claims_a_paste_that_did_not_happen() {
        Phone.rememberWindow("Notes")
        Phone.offerPaste("Photo from Test Phone", "Paste it into Notes?", "Notes")
        AppController.confirmContinuityPaste()
        verify(!Phone.pastePromptShown())
        compare(nextToast(), hint)
    }

    function test_dismiss_closes_without_pasting() {
        Phone.offerPaste("Photo from Test Phone", "Paste it into Notes?", "Notes")
        AppController.dismissContinuityPaste()
        verify(!Phone.pastePromptShown())
        AppController.confirmContinuityPaste()
        compare(nextToast(), hint)
        compare(toasts.count, 1, "dismissing toasted nothing")
    }
}
