import QtQuick
import QtTest
import app.vellumtide
import app.vellumtide.testing

// The main window's toast as the controller feeds it: its signals show the message (with the chip when
// one is offered), and the chip runs the controller's offered action, which answers here (nothing pending)
// with its own message.
Item {
    id: root

    property var window: null

    TestCase {
        name: "MainWindowToast"
        when: windowShown

        function initTestCase() {
            Fixture.setReduceMotion(Appearance, true)
            const component = Qt.createComponent("qrc:/qt/qml/app/vellumtide/qml/MainWindow.qml")
            compare(component.status, Component.Ready, component.errorString())
            root.window = component.createObject(null, { visible: true })
            verify(root.window !== null)
            tryVerify(() => root.window.active || root.window.visibility !== Window.Hidden)
        }

        function cleanupTestCase() {
            if (root.window)
                root.window.destroy()
        }

        function toast() {
            const found = findChild(root.window.contentItem, "toast")
            verify(found !== null, "the window holds a toast")
            return found
        }

        function init() {
            const t = toast()
            t.hideTimer.stop()
            t.shown = false
            tryCompare(t, "visible", false)
        }

        // [what the controller (or the storage object) emits, its message, its action label, the chip shown]
        function test_signals_data() {
            return [
                { tag: "plain message", signal: "toast", message: "Already sent.", label: "", chip: false },
                { tag: "message with an action", signal: "toastWithAction",
                  message: "Pixel is offline. Will send when it's back.", label: "Undo", chip: true },
                { tag: "empty action label", signal: "toastWithAction", message: "Copied", label: "", chip: false },
                { tag: "storage clean-up", signal: "retentionToast", message: "Cleared all local history and caches",
                  label: "", chip: false }
            ]
        }

        function test_signals(data) {
            if (data.signal === "toast")
                Fixture.emitToast(AppController, data.message)
            else if (data.signal === "retentionToast")
                Retention.toast(data.message)
            else
                Fixture.emitToastWithAction(AppController, data.message, data.label)
            const t = toast()
            tryCompare(t, "visible", true)
            compare(t.shown, true)
            compare(t.message, data.message)
            compare(t.actionText, data.label)
            compare(findChild(t, "toastChip").visible, data.chip)
            compare(t.z, 200)
        }

        function test_chip_runs_the_offered_action() {
            Fixture.emitToastWithAction(AppController, "Pixel is offline. Will send when it's back.", "Undo")
            const t = toast()
            const chip = findChild(t, "toastChip")
            tryCompare(t, "visible", true)
            tryVerify(() => chip.visible && chip.width > 0)
            mouseClick(chip)
            // The click hands the action to the controller and closes the toast; nothing is pending in this
            // runner, so the controller has nothing to run and says nothing more.
            tryCompare(t, "shown", false)
            wait(0)
            compare(t.shown, false)
            compare(t.message, "Pixel is offline. Will send when it's back.")
        }
    }
}
