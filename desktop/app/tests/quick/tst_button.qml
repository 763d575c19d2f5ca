import QtQuick
import QtTest
import app.vellumtide
import app.vellumtide.testing

// The push button: which variants and states take input, their geometry, and what each style adds.
Item {
    width: 600
    height: 400

    Button {
        id: button
        x: 100
        y: 100
        text: "Send"
        iconPath: Icons.send
    }
    SignalSpy {
        id: clicks
        target: button
        signalName: "clicked"
    }
    // A button that takes another button's press as something else, as the attach button takes a right click.
    IconButton {
        id: rightAware
        x: 300
        y: 100
        label: "Attach"
        iconPath: Icons.photo
        property int rightTaps: 0
        TapHandler {
            acceptedButtons: Qt.RightButton
            onTapped: rightAware.rightTaps += 1
        }
    }
    SignalSpy {
        id: rightAwareClicks
        target: rightAware
        signalName: "clicked"
    }

    TestCase {
        name: "Button"
        when: windowShown

        function init() {
            Preferences.theme = "bloom"
            Preferences.colorMode = "light"
            Fixture.setReduceMotion(Appearance, false)
            button.variant = "fill"
            button.size = "md"
            button.busy = false
            button.enabled = true
            button.iconPath = Icons.send
            clicks.clear()
            button.focus = false
            // Over and off again, so the pointer area that a disabled or busy row left hovered lets go.
            mouseMove(button, 5, 5)
            mouseMove(button.parent, 590, 390)
        }

        function child(name) {
            return findChild(button, name)
        }

        function test_activation_data() {
            return [
                { tag: "enabled", enabled: true, busy: false, emits: 1 },
                { tag: "disabled", enabled: false, busy: false, emits: 0 },
                { tag: "busy", enabled: true, busy: true, emits: 0 }
            ]
        }

        // Click, Return, Enter, Space and the accessibility press: each emits once, or never.
        function test_activation(row) {
            button.enabled = row.enabled
            button.busy = row.busy
            mouseClick(button)
            compare(clicks.count, row.emits, "click")
            button.forceActiveFocus()
            for (const key of [Qt.Key_Return, Qt.Key_Enter, Qt.Key_Space])
                keyClick(key)
            compare(clicks.count, row.emits * 4, "keys")
            compare(button.opacity, row.enabled ? 1 : 0.38)
            keyClick(Qt.Key_A)
            compare(clicks.count, row.emits * 4, "other keys do nothing")
        }

        function test_held_space_repeats() {
            button.forceActiveFocus()
            for (let i = 0; i < 3; ++i)
                keyPress(Qt.Key_Space, Qt.NoModifier, -1)
            keyRelease(Qt.Key_Space)
            compare(clicks.count, 3)
        }

        function test_geometry_data() {
            return [
                { tag: "fill md", variant: "fill", size: "md", height: 40, padding: 36 },
                { tag: "fill sm", variant: "fill", size: "sm", height: 32, padding: 26 },
                { tag: "text md", variant: "text", size: "md", height: 40, padding: 20 },
                { tag: "text sm", variant: "text", size: "sm", height: 32, padding: 20 },
                { tag: "SM is not sm", variant: "tonal", size: "SM", height: 40, padding: 36 },
                { tag: "unknown variant pads like outline", variant: "ghost", size: "md", height: 40, padding: 36 }
            ]
        }

        // The row (icon, 8 px, label) plus the variant's padding; laid out at the next polish.
        function test_geometry(row) {
            button.variant = row.variant
            button.size = row.size
            compare(button.implicitHeight, row.height)
            const icon = child("icon")
            compare(icon.width, row.size === "sm" ? 16 : 18)
            tryVerify(() => Math.abs(button.implicitWidth - (icon.width + 8 + child("label").implicitWidth + row.padding)) < 0.01)
        }

        // A click leaves focus where it was; the ring shows only for focus that came by Tab or Backtab.
        function test_focus_reason_data() {
            return [
                { tag: "tab", reason: Qt.TabFocusReason, ring: true },
                { tag: "backtab", reason: Qt.BacktabFocusReason, ring: true },
                { tag: "given by the program", reason: Qt.OtherFocusReason, ring: false },
                { tag: "window activated", reason: Qt.ActiveWindowFocusReason, ring: false }
            ]
        }

        function test_focus_reason(row) {
            mouseClick(button)
            verify(!button.activeFocus, "a click takes no focus")
            button.forceActiveFocus(row.reason)
            verify(button.activeFocus)
            compare(Theme.focusVisible(button), row.ring)
        }

        // A press let go off the button, or cut short by the button turning off, is no click.
        function test_press_that_ends_elsewhere() {
            mousePress(button, 10, 10)
            verify(button.pressed)
            mouseMove(button.parent, 590, 390)
            verify(!button.pressed, "dragged off")
            mouseRelease(button.parent, 590, 390)
            compare(clicks.count, 0)
            mouseMove(button, 10, 10)
            verify(button.hovered)
            mousePress(button, 10, 10)
            button.enabled = false
            verify(!button.pressed && !button.hovered, "off while pressed and hovered")
            mouseRelease(button, 10, 10)
            compare(clicks.count, 0)
        }

        // Only the left button clicks; another button's press goes to whatever else takes it.
        function test_other_buttons_do_not_click_data() {
            return [
                { tag: "right", button: Qt.RightButton, handled: 1 },
                { tag: "middle", button: Qt.MiddleButton, handled: 0 },
                { tag: "left", button: Qt.LeftButton, handled: 0, clicks: 1 },
            ]
        }
        function test_other_buttons_do_not_click(row) {
            rightAware.rightTaps = 0
            rightAwareClicks.clear()
            mouseClick(button, 10, 10, row.button)
            mouseClick(rightAware, 10, 10, row.button)
            compare(clicks.count, row.clicks || 0)
            compare(rightAwareClicks.count, row.clicks || 0)
            compare(rightAware.rightTaps, row.handled)
            verify(!button.pressed && !rightAware.pressed)
        }

        function test_text_without_icon_is_label_plus_padding() {
            button.iconPath = ""
            tryVerify(() => Math.abs(button.implicitWidth - (child("label").implicitWidth + 36)) < 0.01)
        }

        function test_busy_swaps_icon_for_spinner() {
            // Without fades, so the layer's value is its target and not a fade left running by init().
            Fixture.setReduceMotion(Appearance, true)
            verify(child("icon").visible)
            verify(!child("spinner").visible)
            button.busy = true
            verify(!child("icon").visible)
            verify(child("spinner").visible)
            compare(button.opacity, 1)
            mouseMove(button, 10, 10)
            compare(child("stateLayer").opacity, 0, "no hover layer while busy")
            button.forceActiveFocus(Qt.TabFocusReason)
            verify(button.activeFocus, "still a Tab stop")
        }

        function test_styles_data() {
            return [
                { tag: "bloom outline", theme: "bloom", variant: "outline", border: 1, halo: false, shadow: false },
                { tag: "bloom fill", theme: "bloom", variant: "fill", border: 0, halo: false, shadow: false },
                { tag: "glass fill", theme: "glass", variant: "fill", border: 1, halo: false, shadow: false },
                { tag: "glass text", theme: "glass", variant: "text", border: 0, halo: false, shadow: false },
                { tag: "hive fill", theme: "hive", variant: "fill", border: 0, halo: true, shadow: false },
                { tag: "hive tonal", theme: "hive", variant: "tonal", border: 0, halo: false, shadow: false },
                { tag: "inkstone fill", theme: "inkstone", variant: "fill", border: 0, halo: false, shadow: true }
            ]
        }

        function test_styles(row) {
            Preferences.theme = row.theme
            button.variant = row.variant
            const halo = child("halo")
            const shadow = child("shadow")
            const body = child("body")
            compare(body.border.width, row.border)
            compare(halo.visible, row.halo)
            compare(shadow.visible, row.shadow)
            if (row.halo) {
                tryCompare(halo, "opacity", 0)
                mouseMove(button, 10, 10)
                tryCompare(halo, "opacity", 1)
                button.busy = true
                tryCompare(halo, "opacity", 0)
            }
        }

        function test_press_scale_data() {
            return [
                { tag: "motion", reduce: false, scale: 0.97 },
                { tag: "reduced motion", reduce: true, scale: 1 }
            ]
        }

        function test_press_scale(row) {
            Fixture.setReduceMotion(Appearance, row.reduce)
            const body = child("body")
            mousePress(button)
            tryCompare(body, "scale", row.scale)
            mouseRelease(button)
            tryCompare(body, "scale", 1)
        }
    }
}
