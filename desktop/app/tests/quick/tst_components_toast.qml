import QtQuick
import QtTest
import app.vellumtide
import app.vellumtide.testing

// The toast on a clock of the test's own: its hide timer never runs out by itself during a test (the
// shortest real interval is 4 s); the test advances time and fires it when a run reaches its interval.
// Also the action chip, the widths in a narrow window and the resting place under reduced motion.
Item {
    id: root

    width: 500
    height: 400

    property real now: 0
    property real startedAt: 0

    Toast {
        id: toast
    }
    SignalSpy { id: triggered; target: toast; signalName: "actionTriggered" }

    // Every (re)start of the hide timer is a stop and a start, so each one is seen here.
    Connections {
        target: toast.hideTimer
        function onRunningChanged() {
            if (toast.hideTimer.running)
                root.startedAt = root.now
        }
    }

    TestCase {
        name: "Toast"
        when: windowShown

        function init() {
            Fixture.setReduceMotion(Appearance, true)
            mouseMove(root, 5, 5)
            toast.hideTimer.stop()
            toast.shown = false
            tryCompare(toast, "visible", false)
            root.now = 0
            root.startedAt = 0
            triggered.clear()
        }

        // Moves the clock to `t`, firing the timer at the moment a running run reaches its interval.
        function advanceTo(t) {
            const timer = toast.hideTimer
            if (timer.running && root.startedAt + timer.interval <= t) {
                root.now = root.startedAt + timer.interval
                timer.stop()
                timer.triggered()
            }
            root.now = t
        }

        function pointOnToast() {
            return [toast.x + 10, toast.y + toast.height / 2]
        }

        // Steps at clock times: show / act (with an action label) / hover / leave, and checks of what
        // shows ("shown" with the message and whether the chip is there, or "hidden").
        function test_timeline_data() {
            return [
                { tag: "second message replaces the first and restarts the time", steps: [
                    [0, "show", "First"], [3000, "show", "Second"], [3999, "shown", "Second", false],
                    [6999, "shown", "Second", false], [7000, "hidden"]] },
                { tag: "action message stays 6.5 s", steps: [
                    [0, "act", "Send queued", "Undo"], [6499, "shown", "Send queued", true], [6500, "hidden"]] },
                { tag: "empty action label is a plain message", steps: [
                    [0, "act", "Copied", ""], [3999, "shown", "Copied", false], [4000, "hidden"]] },
                { tag: "missing action label is a plain message", steps: [
                    [0, "act", "Copied", undefined], [3999, "shown", "Copied", false], [4000, "hidden"]] },
                { tag: "plain message drops the chip and times from itself", steps: [
                    [0, "act", "Number copied", "Call"], [5000, "show", "Sent"], [8999, "shown", "Sent", false],
                    [9000, "hidden"]] },
                { tag: "hover holds it, leaving gives the full time again", steps: [
                    [0, "show", "Held"], [3900, "hover"], [60000, "shown", "Held", false], [60000, "leave"],
                    [63999, "shown", "Held", false], [64000, "hidden"]] },
                { tag: "hover holds an action message, leaving gives 6.5 s", steps: [
                    [0, "act", "Track it", "Track"], [100, "hover"], [20000, "leave"],
                    [26499, "shown", "Track it", true], [26500, "hidden"]] },
                { tag: "message while resting on it runs out though the pointer stays", steps: [
                    [0, "show", "One"], [1000, "hover"], [2000, "show", "Two"], [5999, "shown", "Two", false],
                    [6000, "hidden"]] },
                { tag: "message while hiding brings it back", steps: [
                    [0, "show", "Gone"], [4000, "hidden"], [4050, "show", "Back"], [8049, "shown", "Back", false],
                    [8050, "hidden"]] },
                { tag: "leaving a hidden toast changes nothing", steps: [
                    [0, "show", "Short"], [1000, "hover"], [1000, "hide"], [1500, "leave"], [1500, "hidden"],
                    [100000, "hidden"]] }
            ]
        }

        function test_timeline(row) {
            for (const step of row.steps) {
                advanceTo(step[0])
                switch (step[1]) {
                case "show":
                    toast.show(step[2])
                    break
                case "act":
                    toast.showWithAction(step[2], step[3])
                    break
                case "hover":
                    tryCompare(toast, "opacity", 1)
                    mouseMove(root, pointOnToast()[0], pointOnToast()[1])
                    break
                case "leave":
                    mouseMove(root, 5, 5)
                    break
                case "hide":
                    toast.shown = false
                    break
                case "shown":
                    compare(toast.shown, true, "shown at " + step[0])
                    compare(toast.message, step[2])
                    compare(toast.hasAction, step[3])
                    compare(findChild(toast, "toastChip").visible, step[3] && toast.visible)
                    compare(toast.Accessible.name, step[3] ? step[2] + " " + toast.actionText : step[2])
                    break
                case "hidden":
                    compare(toast.shown, false, "hidden at " + step[0])
                    compare(toast.hideTimer.running, false)
                    break
                }
            }
        }

        // Tap, or Tab then one of the keys: one actionTriggered(), hiding at once.
        function test_chip_triggers_once_data() {
            return [
                { tag: "tap", key: -1 },
                { tag: "Space", key: Qt.Key_Space },
                { tag: "Return", key: Qt.Key_Return },
                { tag: "Enter", key: Qt.Key_Enter }
            ]
        }

        function test_chip_triggers_once(row) {
            toast.showWithAction("Send queued", "Undo")
            const chip = findChild(toast, "toastChip")
            tryCompare(toast, "opacity", 1)
            verify(chip.visible)
            if (row.key < 0) {
                mouseClick(chip)
            } else {
                keyClick(Qt.Key_Tab)
                verify(chip.activeFocus)
                keyClick(row.key)
            }
            compare(triggered.count, 1)
            compare(toast.shown, false)
            compare(toast.hideTimer.running, false)
        }

        function test_chip_not_reachable_by_tab_without_action_or_hidden() {
            const chip = findChild(toast, "toastChip")
            compare(chip.activeFocusOnTab, false)
            toast.show("No action")
            compare(chip.activeFocusOnTab, false)
            toast.showWithAction("Action", "Undo")
            compare(chip.activeFocusOnTab, true)
            toast.shown = false
            compare(chip.activeFocusOnTab, false)
        }

        // A 500 px window: a long message alone gives a 452 px toast; with a chip the message gets
        // 400 - chip px and the toast 440 px, whatever the chip's width.
        function test_widths_in_a_narrow_window() {
            const longText = "A message far longer than anything a window of five hundred pixels could show on one line"
            toast.show(longText)
            const label = findChild(toast, "toastLabel")
            compare(toast.width, 452)
            compare(label.width, 412)
            verify(label.truncated)
            toast.showWithAction(longText, "Undo")
            const chip = findChild(toast, "toastChip")
            compare(label.width, 400 - chip.width)
            compare(toast.width, 440)
            toast.show("Hi")
            compare(toast.width, label.implicitWidth + 40)
        }

        function test_reduced_motion_fades_in_place() {
            toast.show("Here")
            compare(toast.y, root.height - 24 - toast.height)
            tryCompare(toast, "opacity", 1)
            toast.shown = false
            compare(toast.y, root.height - 24 - toast.height)
            verify(toast.visible)
            tryCompare(toast, "visible", false)
        }

        function test_hidden_toast_waits_below_the_edge() {
            Fixture.setReduceMotion(Appearance, false)
            tryCompare(toast, "y", root.height, 3000)
            toast.show("Rising")
            tryCompare(toast, "y", root.height - 24 - toast.height, 3000)
            Fixture.setReduceMotion(Appearance, true)
        }
    }
}
