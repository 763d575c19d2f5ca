import QtQuick
import QtTest
import app.vellumtide
import app.vellumtide.prompts

// A phone asks to drive this PC, the user allows it: from then on the phone's requests are admitted.
TestCase {
    name: "RemoteInputAccepted"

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

    function test_allowing_admits_the_phone() {
        let first = ask("remote.check")
        compare(first.reply, "error")
        compare(first.text, "remote input is turned off for this device")
        tryVerify(function() { return Phone.remotePrompt() === Phone.id }, 15000, "the PC asks its user")

        const notices = Phone.sharingNotices
        Prompts.allowRemoteInput(Phone.id)
        compare(Phone.remotePrompt(), "", "the prompt closes at once")
        verify(Phone.sharingNotices > notices, "the prompt's listeners are told")
        tryVerify(function() { return Phone.storedToggle("remote_input") === "on" }, 15000,
                  "the phone's remote-input toggle is stored on")

        let again = ask("remote.check")
        compare(again.reply, "ok", "the phone is admitted without a new prompt")
        compare(Phone.remotePrompt(), "")
        // The PC now offers input to phones, and says so.
        tryVerify(function() { return Phone.pcFeature("input.remote") === "available" }, 15000,
                  "the phone hears the PC offer remote input")
        // Admitted, its input is applied.
        let input = ask("remote.input")
        compare(input.reply, "ok")
    }
}
