import QtQuick
import QtTest
import app.vellumtide

// The phone controls' quick toggle button and level slider: what activates them, what a locked one does, and
// which levels the slider sends for presses, keys and the accessibility action.
Item {
    width: 500
    height: 400

    QtObject {
        id: sink
        property var sent: []
        function setPhoneToggle(device, id, value) {
            sent = sent.concat([device + "/" + id + "=" + value])
        }
    }

    QuickToggleButton {
        id: button
        x: 20
        y: 20
        width: 96
        shortTitle: "Torch"
        label: "Flashlight"
        iconPath: Icons.flashlight
    }
    SignalSpy { id: clicks; target: button; signalName: "clicked" }
    SignalSpy { id: lockedClicks; target: button; signalName: "lockedClicked" }

    ToggleSlider {
        id: slider
        x: 20
        y: 120
        width: 300
        deviceId: "dev"
        toggleId: "volume"
        title: "Media volume"
        iconPath: Icons.volumeUp
        sink: sink
    }

    TestCase {
        name: "HomeControls"
        when: windowShown

        function init() {
            clicks.clear()
            lockedClicks.clear()
            sink.sent = []
            button.feature = ({})
            button.active = false
            slider.feature = ({ state: "available" })
            slider.phoneValue = 0
            slider.dragValue = -1
        }

        function test_button_data() {
            return [
                { tag: "available", feature: { state: "available" }, clicked: 1, locked: 0, badge: false },
                { tag: "partial", feature: { state: "partial" }, clicked: 0, locked: 1, badge: true },
                { tag: "locked", feature: { state: "locked" }, clicked: 0, locked: 1, badge: true },
                { tag: "empty map", feature: ({}), clicked: 0, locked: 1, badge: true },
                { tag: "missing map", feature: null, clicked: 0, locked: 1, badge: true },
            ]
        }
        function test_button(data) {
            button.feature = data.feature
            mouseClick(button)
            compare(clicks.count, data.clicked)
            compare(lockedClicks.count, data.locked)
            compare(findChild(button, "lockBadge").visible, data.badge)
            compare(button.activeFocusOnTab, !data.badge)
        }

        function test_button_keys_data() {
            return [
                { tag: "return", key: Qt.Key_Return, fires: true },
                { tag: "enter", key: Qt.Key_Enter, fires: true },
                { tag: "space", key: Qt.Key_Space, fires: true },
                { tag: "letter", key: Qt.Key_A, fires: false },
            ]
        }
        // A locked button is skipped by Tab, but a key on it while focused another way still says it is locked.
        function test_button_keys(data) {
            button.feature = ({ state: "locked" })
            button.forceActiveFocus()
            keyClick(data.key)
            compare(lockedClicks.count, data.fires ? 1 : 0)
            compare(clicks.count, 0)
        }

        function test_button_dimmed_only_when_off_and_locked() {
            button.feature = ({ state: "locked" })
            compare(button.opacity, 0.55)
            button.active = true
            compare(button.opacity, 1)
        }

        function test_press_levels_data() {
            return [
                { tag: "left edge", x: 4, level: 0 },
                { tag: "left of the bar", x: 0, level: 0 },
                { tag: "middle", x: 4 + 150, level: 50 },
                { tag: "right edge", x: 4 + 300, level: 100 },
                { tag: "beyond the right", x: 4 + 300 + 3, level: 100 },
            ]
        }
        // A click sends its level once, on release, and the slider shows it.
        function test_press_levels(data) {
            const area = findChild(slider, "levelArea")
            mouseClick(area, data.x, area.height / 2)
            compare(sink.sent.length >= 1, true)
            compare(sink.sent[sink.sent.length - 1], "dev/volume=" + data.level)
            compare(slider.shownValue, data.level)
        }

        function test_keys_and_action_data() {
            return [
                { tag: "right at 98", from: 98, key: Qt.Key_Right, sent: "100" },
                { tag: "left at 3", from: 3, key: Qt.Key_Left, sent: "0" },
                { tag: "action at 80", from: 80, action: true, sent: "25" },
                { tag: "action at 60", from: 60, action: true, sent: "80" },
            ]
        }
        function test_keys_and_action(data) {
            slider.phoneValue = data.from
            const bar = findChild(slider, "levelBar")
            if (data.action) {
                bar.Accessible.pressAction()
            } else {
                bar.forceActiveFocus()
                keyClick(data.key)
            }
            compare(sink.sent, ["dev/volume=" + data.sent])
        }

        // After the user's level the slider follows the phone's report again once the settle time is over.
        function test_settles_back_to_the_phone() {
            slider.phoneValue = 40
            const area = findChild(slider, "levelArea")
            mouseClick(area, 4 + 300, area.height / 2)
            compare(slider.shownValue, 100)
            tryCompare(slider, "dragValue", -1)
            compare(slider.shownValue, 40)
        }

        function test_locked_slider_ignores_input() {
            slider.feature = ({ state: "locked" })
            const area = findChild(slider, "levelArea")
            mouseClick(area, 4 + 150, area.height / 2)
            const bar = findChild(slider, "levelBar")
            bar.forceActiveFocus()
            keyClick(Qt.Key_Right)
            compare(sink.sent, [])
            compare(slider.shownValue, 0)
        }
    }
}
