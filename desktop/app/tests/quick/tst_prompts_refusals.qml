import QtQuick
import QtTest
import app.vellumtide
import app.vellumtide.prompts

// What a phone may ask of a phone, asked of this PC: the PC refuses with a fixed text, never "ok".
TestCase {
    name: "PhoneOnlyRefusals"

    SignalSpy { id: answers; target: Phone; signalName: "answered" }
    SignalSpy { id: cancelled; target: Phone; signalName: "captureCancelled" }

    function initTestCase() {
        tryVerify(function() { return Phone.connectedToPc() }, 15000, "the phone shows connected on the PC")
    }

    // The program's PC actions, as the node calls them.
    function test_pc_actions_data() {
        return [
            { tag: "camera stream", text: "this device doesn't stream a camera" },
            { tag: "microphone stream", text: "this device doesn't stream its microphone" },
            { tag: "camera capture", text: "camera capture not supported on this device" },
            { tag: "phone toggles", text: "this device has no phone toggles" },
        ]
    }
    function test_pc_actions(row) {
        compare(Phone.pcActionAnswer(row.tag), row.text)
    }

    // The same refusals as the phone receives them.
    function test_phone_asks_data() {
        return [
            { tag: "webcam.start", text: "this device doesn't stream a camera" },
            { tag: "mic.start", text: "this device doesn't stream its microphone" },
        ]
    }
    function test_phone_asks(row) {
        answers.clear()
        Phone.ask(row.tag)
        answers.wait(15000)
        compare(answers.signalArguments[0][0], row.tag)
        compare(answers.signalArguments[0][1], "error")
        compare(answers.signalArguments[0][2], row.text)
    }

    function test_phone_asks_for_a_capture() {
        cancelled.clear()
        Phone.requestCapture("capture-1", "photo")
        cancelled.wait(15000)
        compare(cancelled.signalArguments[0][0], "capture-1")
        compare(cancelled.signalArguments[0][1], "camera capture not supported on this device")
    }
}
