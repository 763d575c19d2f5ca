import QtQuick
import QtTest
import app.vellumtide
import app.vellumtide.prompts

// A phone asked to see this PC's screen; the user answers the prompt. An answer that allows the asking phone
// starts the session it asked for, which the window shows as sharing.
TestCase {
    name: "PcMirrorPrompt"

    readonly property string otherPhone: Phone.otherDevice()
    readonly property string marker: "Image is on your clipboard. Press Ctrl+V in your target app."

    SignalSpy { id: toasts; target: AppController; signalName: "toast" }
    SignalSpy { id: sharing; target: Prompts; signalName: "pcMirrorActiveChanged" }

    // The toasts up to a marker toast: toasts are queued in order, so whatever an answer toasts comes first.
    function toastsSoFar() {
        Prompts.confirmContinuityPaste()
        tryVerify(function() {
            return toasts.count > 0 && toasts.signalArguments[toasts.count - 1][0] === marker
        }, 15000, "the marker toast arrives")
        let seen = []
        // Earlier markers are left out, so this can be asked again until a later toast has come.
        for (let i = 0; i < toasts.count - 1; ++i)
            if (toasts.signalArguments[i][0] !== marker)
                seen.push(toasts.signalArguments[i][0])
        return seen
    }

    function initTestCase() {
        tryVerify(function() { return Phone.connectedToPc() }, 15000, "the phone shows connected on the PC")
    }

    function init() {
        Prompts.stopPcMirror()
        sharing.clear()
        Prompts.dismissPcMirrorPrompt()
        Phone.forgetPcMirrorPermission()
        Phone.resetToggle("pc_mirror")
        toasts.clear()
    }

    function test_allow_once_admits_for_now_and_starts_the_session() {
        Phone.raisePcMirrorRequest(Phone.id)
        const notices = Phone.sharingNotices
        Prompts.allowPcMirrorOnce(Phone.id)
        compare(Phone.pcMirrorRequest(), "", "the request is answered")
        verify(Phone.sharingNotices > notices)
        verify(Phone.pcMirrorAllowed(), "the phone may see the screen")
        compare(Phone.storedToggle("pc_mirror"), "off", "only for now: nothing is stored")
        tryVerify(function() { return sharing.count > 0 }, 15000, "the session it asked for starts")
        compare(JSON.stringify(toastsSoFar()), JSON.stringify([]))
    }

    function test_allow_once_for_another_phone_drops_that_request() {
        Phone.raisePcMirrorRequest(otherPhone)
        compare(Phone.pcMirrorRequest(), otherPhone)
        Prompts.allowPcMirrorOnce(Phone.id)
        compare(Phone.pcMirrorRequest(), "", "the other phone's request is dropped")
        verify(Phone.pcMirrorAllowed(), "the answered phone is admitted")
        compare(JSON.stringify(toastsSoFar()), JSON.stringify([]))
        compare(sharing.count, 0, "no session is started for anybody")
    }

    function test_allow_device_stores_the_permission() {
        Phone.raisePcMirrorRequest(Phone.id)
        Prompts.allowPcMirrorDevice(Phone.id)
        compare(Phone.pcMirrorRequest(), "")
        tryVerify(function() { return Phone.storedToggle("pc_mirror") === "on" }, 15000,
                  "the phone's pc_mirror toggle is stored on")
        // The phone is admitted and its session asked for once the switch is stored.
        tryVerify(function() { return Phone.pcMirrorAllowed() }, 15000, "the phone is admitted")
        // The session starts once the switch is stored, which the GUI hears of after the store has it.
        tryVerify(function() { return sharing.count > 0 }, 15000, "the session it asked for starts")
        compare(JSON.stringify(toastsSoFar()), JSON.stringify([]))
    }

    function test_dismiss_refuses_quietly() {
        Phone.raisePcMirrorRequest(Phone.id)
        const notices = Phone.sharingNotices
        Prompts.dismissPcMirrorPrompt()
        compare(Phone.pcMirrorRequest(), "")
        compare(Phone.sharingNotices, notices + 1)
        verify(!Phone.pcMirrorAllowed())
        compare(Phone.storedToggle("pc_mirror"), "off")
        compare(JSON.stringify(toastsSoFar()), JSON.stringify([]))
    }

    function test_dismiss_without_a_request_tells_nobody() {
        compare(Phone.pcMirrorRequest(), "")
        const notices = Phone.sharingNotices
        Prompts.dismissPcMirrorPrompt()
        compare(Phone.sharingNotices, notices)
    }

    function test_unreadable_device_changes_nothing_data() {
        return [{ tag: "once", device: "not a device" }, { tag: "from now on", device: "" }]
    }
    function test_unreadable_device_changes_nothing(row) {
        Phone.raisePcMirrorRequest(Phone.id)
        const notices = Phone.sharingNotices
        if (row.tag === "once") Prompts.allowPcMirrorOnce(row.device)
        else Prompts.allowPcMirrorDevice(row.device)
        compare(Phone.pcMirrorRequest(), Phone.id, "the request still waits")
        compare(Phone.sharingNotices, notices)
        verify(!Phone.pcMirrorAllowed())
        compare(JSON.stringify(toastsSoFar()), JSON.stringify([]))
        compare(sharing.count, 0, "nothing is shared")
    }

    // A prompt's device put there by no request of the phone's: a lasting permission still goes only to the
    // phone that asked.
    function test_a_staged_prompt_stores_no_permission_data() {
        return [{ tag: "nobody asked", asking: "" }, { tag: "another phone asked", asking: "other" }]
    }
    function test_a_staged_prompt_stores_no_permission(row) {
        if (row.asking === "other")
            Phone.raisePcMirrorRequest(otherPhone)
        Phone.stage(Prompts, { pcMirrorPromptDeviceId: Phone.id })
        compare(Prompts.pcMirrorPromptDeviceId, Phone.id)
        Prompts.allowPcMirrorDevice(Phone.id)
        compare(Phone.pcMirrorRequest(), "", "the answer closes the request")
        // Toasts come after the store's write would have: the marker's round trip gives it the time.
        compare(JSON.stringify(toastsSoFar()), JSON.stringify([]))
        verify(!Phone.pcMirrorAllowed())
        compare(Phone.storedToggle("pc_mirror"), "off")
        compare(sharing.count, 0, "nothing is shared")
    }

    function test_stop_without_a_session_tells_nobody() {
        Prompts.stopPcMirror()
        compare(JSON.stringify(toastsSoFar()), JSON.stringify([]))
    }
}
