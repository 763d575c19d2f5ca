import QtQuick
import QtTest
import app.vellumtide
import app.vellumtide.prompts

// A phone asks to drive this PC; the prompt stays unanswered for a while, then the user closes it.
TestCase {
    name: "RemoteInputDeclined"

    SignalSpy { id: answers; target: Phone; signalName: "answered" }

    function ask(type) {
        answers.clear()
        Phone.ask(type)
        answers.wait(15000)
        return { reply: answers.signalArguments[0][1], text: answers.signalArguments[0][2] }
    }

    function initTestCase() {
        tryVerify(function() { return Phone.connectedToPc() }, 15000, "the phone shows connected on the PC")
    }

    function test_1_unanswered_then_dismissed() {
        let first = ask("remote.check")
        compare(first.reply, "error")
        compare(first.text, "remote input is turned off for this device")
        tryVerify(function() { return Phone.remotePrompt() === Phone.id }, 15000, "the PC asks its user")

        // Unanswered: the phone is not kept waiting for the user; it is refused at once, every time.
        let waiting = ask("remote.check")
        compare(waiting.reply, "error")
        compare(waiting.text, "remote input is turned off for this device")
        compare(Phone.remotePrompt(), Phone.id, "the prompt stays open")

        const notices = Phone.sharingNotices
        Prompts.dismissRemotePrompt()
        compare(Phone.remotePrompt(), "")
        verify(Phone.sharingNotices > notices, "the prompt's listeners are told")

        // Declined: nothing is stored and the phone stays refused, without being asked about again.
        let after = ask("remote.check")
        compare(after.reply, "error")
        compare(after.text, "remote input is turned off for this device")
        verify(Phone.storedToggle("remote_input") !== "on")
        compare(Phone.remotePrompt(), "")
    }

    function test_2_an_unreadable_device_still_closes_the_prompt() {
        Phone.raiseRemotePrompt(Phone.id)
        compare(Phone.remotePrompt(), Phone.id)
        Prompts.allowRemoteInput("not a device")
        compare(Phone.remotePrompt(), "")
        verify(Phone.storedToggle("remote_input") !== "on")
    }

    function test_3_dismissing_nothing_tells_nobody() {
        compare(Phone.remotePrompt(), "")
        const notices = Phone.sharingNotices
        Prompts.dismissRemotePrompt()
        compare(Phone.sharingNotices, notices)
    }

    // A prompt's device put there by no request of the phone's changes only what the prompt shows: allowing a
    // phone that never asked stores nothing for it.
    function test_4_a_staged_prompt_grants_nothing() {
        compare(Phone.remotePrompt(), "")
        Phone.stage(Prompts, { remotePromptDeviceId: Phone.id })
        compare(Prompts.remotePromptDeviceId, Phone.id)
        Prompts.allowRemoteInput(Phone.id)
        verify(Phone.storedToggle("remote_input") !== "on")
        let after = ask("remote.check")
        compare(after.reply, "error")
        compare(after.text, "remote input is turned off for this device")
    }
}
