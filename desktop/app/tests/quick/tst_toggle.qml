import QtQuick
import QtTest
import app.vellumtide
import app.vellumtide.testing

// The switch: controlled toggling, the thumb's geometry by state, and the switch bar around it.
Item {
    width: 400
    height: 300

    Toggle {
        id: toggle
        x: 50
        y: 50
        label: "Bluetooth"
    }
    SignalSpy {
        id: toggled
        target: toggle
        signalName: "toggled"
    }
    SwitchBar {
        id: bar
        x: 20
        y: 150
        width: 300
        title: "Phone as speaker"
    }
    SignalSpy {
        id: barToggled
        target: bar
        signalName: "toggled"
    }

    TestCase {
        name: "Toggle"
        when: windowShown

        function init() {
            Preferences.theme = "bloom"
            Fixture.setReduceMotion(Appearance, true)
            toggle.checked = false
            toggle.enabled = true
            toggle.focus = false
            toggle.width = 46
            bar.checked = false
            bar.enabled = true
            toggled.clear()
            barToggled.clear()
            mouseMove(toggle, 5, 5)
            mouseMove(toggle.parent, 390, 290)
        }

        function thumb() {
            return findChild(toggle, "thumb")
        }

        // The thumb by (checked, hovered, pressed) at 46 px: size, width and left edge.
        function test_thumb_geometry_data() {
            return [
                { tag: "off idle", checked: false, hover: false, press: false, w: 16, h: 16, x: 6.5 },
                { tag: "on idle", checked: true, hover: false, press: false, w: 18, h: 18, x: 23.5 },
                { tag: "off hovered", checked: false, hover: true, press: false, w: 20, h: 20, x: 6.5 },
                { tag: "on hovered", checked: true, hover: true, press: false, w: 20, h: 20, x: 21.5 },
                { tag: "off pressed", checked: false, hover: true, press: true, w: 22, h: 20, x: 6.5 },
                { tag: "on pressed grows leftwards", checked: true, hover: true, press: true, w: 22, h: 20, x: 19.5 }
            ]
        }

        function test_thumb_geometry(row) {
            toggle.checked = row.checked
            if (row.hover)
                mouseMove(toggle, 23, 14)
            if (row.press)
                mousePress(toggle, 23, 14)
            compare(thumb().width, row.w)
            compare(thumb().height, row.h)
            compare(thumb().x, row.x)
            compare(thumb().y, (28 - row.h) / 2)
            if (row.press)
                mouseRelease(toggle, 23, 14)
        }

        function test_stretched_track_keeps_the_thumb_size() {
            toggle.width = 80
            toggle.checked = true
            compare(thumb().width, 18)
            compare(thumb().x, 80 - 18 - 4.5)
        }

        function test_requests_data() {
            return [
                { tag: "off asks for on", checked: false, enabled: true, want: [true] },
                { tag: "on asks for off", checked: true, enabled: true, want: [false] },
                { tag: "disabled asks nothing", checked: false, enabled: false, want: [] }
            ]
        }

        // Click, then Space, Return and Enter with focus; each asks for the negation of `checked`, which
        // nothing changes here, so every request is the same.
        function test_requests(row) {
            toggle.checked = row.checked
            toggle.enabled = row.enabled
            mouseClick(toggle)
            toggle.forceActiveFocus()
            keyClick(Qt.Key_Space)
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_Enter)
            keyClick(Qt.Key_A)
            const expected = row.want.length === 0 ? 0 : 4
            compare(toggled.count, expected)
            for (let i = 0; i < toggled.count; ++i)
                compare(toggled.signalArguments[i][0], row.want[0])
            compare(toggle.checked, row.checked, "the owner decides")
            compare(toggle.opacity, row.enabled ? 1 : 0.38)
        }

        function test_halo_only_in_hive_when_on() {
            Preferences.theme = "hive"
            const halo = toggle.children[0]
            verify(halo.visible)
            compare(halo.opacity, 0)
            toggle.checked = true
            compare(halo.opacity, 0.55)
            mouseMove(toggle, 23, 14)
            compare(halo.opacity, 1)
            Preferences.theme = "bloom"
            verify(!halo.visible)
        }

        function test_bar_passes_requests_and_dims_its_content() {
            mouseClick(bar, bar.width - 30, 22)
            compare(barToggled.count, 1)
            compare(barToggled.signalArguments[0][0], true)
            mouseClick(bar, 40, 22)
            compare(barToggled.count, 1, "only the switch takes input")
            bar.enabled = false
            mouseClick(bar, bar.width - 30, 22)
            compare(barToggled.count, 1)
            compare(bar.children[0].opacity, 0.38)
            compare(bar.opacity, 1, "background and border keep full opacity")
        }
    }
}
