import QtQuick
import QtTest
import app.vellumtide
import app.vellumtide.testing

// The value slider's stepping, by keys and by pointer, and what it reports.
Item {
    width: 400
    height: 200

    ValueSlider {
        id: slider
        x: 50
        y: 50
        width: 200
    }
    SignalSpy {
        id: moved
        target: slider
        signalName: "moved"
    }

    TestCase {
        name: "ValueSlider"
        when: windowShown

        function init() {
            Fixture.setReduceMotion(Appearance, true)
            slider.from = 0
            slider.to = 100
            slider.step = 5
            slider.value = 0
            slider.enabled = true
            slider.focus = false
            moved.clear()
        }

        function test_keys_data() {
            return [
                { tag: "right from 0", from: 0, to: 100, step: 5, value: 0, key: Qt.Key_Right, want: 5 },
                { tag: "up from 0", from: 0, to: 100, step: 5, value: 0, key: Qt.Key_Up, want: 5 },
                { tag: "end", from: 0, to: 100, step: 5, value: 0, key: Qt.Key_End, want: 100 },
                { tag: "home at from reports nothing", from: 0, to: 100, step: 5, value: 0, key: Qt.Key_Home, want: null },
                { tag: "left clamps to from", from: 1, to: 100, step: 5, value: 5, key: Qt.Key_Left, want: 1 },
                { tag: "down below range clamps", from: 1, to: 100, step: 5, value: 5, key: Qt.Key_Down, want: 1 },
                { tag: "value above to: left", from: 0, to: 100, step: 5, value: 120, key: Qt.Key_Left, want: 100 },
                { tag: "value above to: right", from: 0, to: 100, step: 5, value: 120, key: Qt.Key_Right, want: 100 },
                { tag: "steps count from 0, not from", from: 3, to: 50, step: 10, value: 3, key: Qt.Key_Right, want: 10 }
            ]
        }

        function test_keys(row) {
            slider.from = row.from
            slider.to = row.to
            slider.step = row.step
            slider.value = row.value
            slider.forceActiveFocus()
            keyClick(row.key)
            compare(moved.count, row.want === null ? 0 : 1)
            if (row.want !== null)
                compare(moved.signalArguments[0][0], row.want)
            compare(slider.value, row.value, "the owner decides")
        }

        function test_pointer_data() {
            return [
                { tag: "43 percent", at: 0.43, want: 40 },
                { tag: "45 percent rounds half up", at: 0.45, want: 50 },
                { tag: "left of the slider", at: -0.01, want: 0 },
                { tag: "right of the slider", at: 1.01, want: 100 }
            ]
        }

        // Presses at a fraction of the width with step 10; the pointer area starts 4 px left of the slider.
        function test_pointer(row) {
            slider.step = 10
            slider.value = 70
            mousePress(slider, row.at * slider.width, 12)
            mouseRelease(slider, row.at * slider.width, 12)
            compare(moved.count, 1)
            compare(moved.signalArguments[0][0], row.want)
        }

        function test_drag_reports_each_new_value_and_fill_stays_with_value() {
            slider.step = 10
            mousePress(slider, 0, 12)
            mouseMove(slider, 100, 12)
            mouseMove(slider, 150, 12)
            mouseRelease(slider, 150, 12)
            compare(moved.count, 2)
            compare(moved.signalArguments[0][0], 50)
            compare(moved.signalArguments[1][0], 80)
            compare(findChild(slider, "fill").width, 0, "an owner that ignores moves keeps the fill")
        }

        function test_focus_border_after_tab_not_after_click() {
            mouseClick(slider, 100, 12)
            verify(slider.activeFocus)
            compare(findChild(slider, "handle").border.width, 0)
            slider.focus = false
            slider.focusReason = Qt.TabFocusReason
            slider.forceActiveFocus(Qt.TabFocusReason)
            compare(findChild(slider, "handle").border.width, 2)
        }

        function test_empty_range_and_disabled() {
            slider.from = 10
            slider.to = 10
            slider.value = 10
            compare(slider.fraction, 0)
            compare(findChild(slider, "handle").x, 0)
            slider.to = 100
            slider.enabled = false
            mouseClick(slider, 150, 12)
            compare(moved.count, 0)
            compare(slider.opacity, 0.38)
        }
    }
}
