import QtQuick
import QtTest
import app.vellumtide
import app.vellumtide.prompts

// The main window's prompt sheets against the real controller and a paired phone: what the phone asks opens
// its sheet with the phone's name, and the user's answer in the sheet reaches the PC's state and the phone.
Item {
    id: root

    property var window: null

    TestCase {
        name: "PromptSheets"
        when: windowShown

        SignalSpy { id: answers; target: Phone; signalName: "answered" }

        function ask(type) {
            answers.clear()
            Phone.ask(type)
            answers.wait(15000)
            return { reply: answers.signalArguments[0][1], text: answers.signalArguments[0][2] }
        }

        function initTestCase() {
            tryVerify(() => Phone.connectedToPc(), 15000, "the phone shows connected on the PC")
            const component = Qt.createComponent("qrc:/qt/qml/app/vellumtide/qml/MainWindow.qml")
            compare(component.status, Component.Ready, component.errorString())
            root.window = component.createObject(null, { visible: true, width: 1120, height: 740 })
            verify(root.window !== null)
            root.window.requestActivate()
            tryVerify(() => root.window.active, 10000, "the window becomes active")
        }

        function cleanupTestCase() {
            if (root.window)
                root.window.destroy()
        }

        function sheet(name) {
            const found = findChild(root.window.contentItem, name)
            verify(found !== null, "the window holds " + name)
            return found
        }

        function press(parent, name) {
            const button = findChild(parent, name)
            verify(button !== null, name)
            tryVerify(() => button.visible && button.width > 0 && button.opacity === 1)
            mouseClick(button)
        }

        function test_remote_input_allowed_from_the_sheet() {
            const first = ask("remote.check")
            compare(first.reply, "error")
            const prompt = sheet("remotePromptSheet")
            tryCompare(prompt, "opened", true, 15000, "the phone's request opens the sheet")
            compare(findChild(prompt, "promptQuestion").text, "Allow Test Phone to control this PC?")
            press(prompt, "remoteAllow")
            tryCompare(prompt, "opened", false, 15000, "the sheet closes once the prompt is answered")
            compare(Phone.remotePrompt(), "")
            tryVerify(() => Phone.storedToggle("remote_input") === "on", 15000)
            compare(ask("remote.check").reply, "ok", "the phone's next request is admitted")
        }

        function test_escape_drops_the_screen_sharing_request() {
            Phone.raisePcMirrorRequest(Phone.id)
            const prompt = sheet("pcMirrorPromptSheet")
            tryCompare(prompt, "opened", true, 15000)
            compare(findChild(prompt, "promptQuestion").text, "Allow Test Phone to view this PC's screen?")
            keyClick(Qt.Key_Escape)
            compare(prompt.opened, false)
            compare(Phone.pcMirrorRequest(), "", "the request is dropped")
            verify(!Phone.pcMirrorAllowed(), "and the phone may not see the screen")
            Phone.raisePcMirrorRequest(Phone.id)
            tryCompare(prompt, "opened", true, 15000, "the next request opens the sheet again")
            keyClick(Qt.Key_Escape)
            compare(Phone.pcMirrorRequest(), "")
        }

        function test_paste_prompt_kept_on_the_clipboard() {
            Phone.offerPaste("Photo from Test Phone", "Paste it into Notes?", "Notes")
            const prompt = sheet("continuityPasteSheet")
            tryCompare(prompt, "opened", true, 15000)
            compare(findChild(prompt, "promptQuestion").text, "Photo from Test Phone")
            compare(findChild(prompt, "promptExplanation").text, "Paste it into Notes?")
            press(prompt, "pasteKeep")
            tryCompare(prompt, "opened", false, 15000)
            verify(!Phone.pastePromptShown())
        }

        function test_the_current_device_comes_from_the_device_list() {
            tryCompare(DeviceList, "count", 1, 15000, "the paired phone is listed")
            compare(DeviceList.deviceIdAt(0), Phone.id)
            compare(DeviceList.deviceNameAt(0), "Test Phone")
            compare(DeviceList.deviceIdAt(1), "", "a row out of range has no id")
            compare(DeviceList.deviceNameAt(-1), "")
            compare(root.window.currentDeviceId, Phone.id)
            compare(root.window.currentDeviceName, "Test Phone")
            Phone.showNoPhones(true)
            tryCompare(DeviceList, "count", 0, 15000)
            compare(root.window.currentDeviceId, "")
            Phone.showNoPhones(false)
            tryCompare(DeviceList, "count", 1, 15000)
            compare(root.window.currentDeviceId, Phone.id)
        }
    }
}
