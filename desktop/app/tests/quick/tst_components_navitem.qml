import QtQuick
import QtTest
import app.vellumtide
import app.vellumtide.testing

// The rail item: its look per state and style, activation by mouse (the label too), keys and the
// accessibility action, the press shrink, and the focus ring for keyboard focus only.
Item {
    id: root

    width: 400
    height: 300

    NavItem {
        id: item
        x: 100
        y: 100
        iconPath: Icons.home
        text: "Home"
    }
    NavItem {
        id: other
        x: 200
        y: 100
        iconPath: Icons.messages
        text: "A label much wider than the item"
    }
    SignalSpy { id: clicked; target: item; signalName: "clicked" }

    TestCase {
        name: "NavItem"
        when: windowShown

        function init() {
            Fixture.setReduceMotion(Appearance, true)
            Preferences.theme = "bloom"
            Preferences.colorMode = "light"
            mouseMove(root, 390, 290)
            item.selected = false
            item.activeHover = Qt.binding(() => item.hovered)
            item.focus = false
            clicked.clear()
        }

        function part(name) {
            return findChild(item, name)
        }

        // Selected wins over hover; hover is `activeHover`.
        function test_look_data() {
            return [
                { tag: "idle", theme: "bloom", selected: false, hover: false, w: 24, op: 0, icon: "surfaceContentVariant", scale: 1, weight: 500, label: "surfaceContentVariant" },
                { tag: "hover", theme: "bloom", selected: false, hover: true, w: 42, op: 0.08, icon: "surfaceContent", scale: 1.02, weight: 500, label: "surfaceContent" },
                { tag: "selected", theme: "bloom", selected: true, hover: false, w: 52, op: 1, icon: "indicatorContent", scale: 1.05, weight: 600, label: "surfaceContent", fill: "indicator" },
                { tag: "selected and hovered", theme: "bloom", selected: true, hover: true, w: 52, op: 1, icon: "indicatorContent", scale: 1.05, weight: 600, label: "surfaceContent", fill: "indicator" },
                { tag: "inkstone selected", theme: "inkstone", selected: true, hover: false, w: 52, op: 1, icon: "indicatorContent", scale: 1.05, weight: 400, label: "surfaceContent", fill: "indicator" },
                { tag: "inkstone idle", theme: "inkstone", selected: false, hover: false, w: 24, op: 0, icon: "surfaceContentVariant", scale: 1, weight: 400, label: "surfaceContentVariant" },
                { tag: "glass selected", theme: "glass", selected: true, hover: false, w: 52, op: 1, icon: "indicatorContent", scale: 1.05, weight: 600, label: "surfaceContent", glass: true }
            ]
        }

        function test_look(row) {
            Preferences.theme = row.theme
            item.selected = row.selected
            item.activeHover = row.hover
            const indicator = part("navIndicator")
            compare(indicator.width, row.w)
            compare(indicator.opacity, row.op)
            verify(Qt.colorEqual(part("navIcon").color, Theme[row.icon]))
            compare(part("navIcon").scale, row.scale)
            compare(part("navLabel").weight, row.weight)
            verify(Qt.colorEqual(part("navLabel").color, Theme[row.label]))
            if (row.fill)
                verify(Qt.colorEqual(indicator.color, Theme[row.fill]))
            compare(indicator.border.width, row.glass ? 1 : 0)
            compare(indicator.radius, Theme.pill(30))
            compare(findChild(item, "navFocusRing").radius, Theme.pill(30) + 3)
        }

        function test_own_hover_drives_the_look_by_default() {
            mouseMove(item, 36, 50)
            verify(item.hovered)
            compare(part("navIndicator").width, 42)
            mouseMove(root, 390, 290)
            verify(!item.hovered)
            compare(part("navIndicator").width, 24)
        }

        function test_activation_data() {
            return [
                { tag: "click on the pill", how: "click", x: 36, y: 17 },
                { tag: "click on the label", how: "click", x: 36, y: 46 },
                { tag: "Return", how: "key", key: Qt.Key_Return },
                { tag: "Enter", how: "key", key: Qt.Key_Enter },
                { tag: "Space", how: "key", key: Qt.Key_Space }
            ]
        }

        function test_activation(row) {
            if (row.how === "click") {
                mouseClick(item, row.x, row.y)
            } else {
                item.forceActiveFocus(Qt.TabFocusReason)
                keyClick(row.key)
            }
            compare(clicked.count, 1)
        }

        function test_other_keys_pass() {
            item.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_A)
            compare(clicked.count, 0)
        }

        function test_press_shrinks_the_pill() {
            Fixture.setReduceMotion(Appearance, false)
            mousePress(item, 36, 17)
            tryCompare(part("navPill"), "scale", 0.97)
            mouseRelease(item, 36, 17)
            tryCompare(part("navPill"), "scale", 1)
            Fixture.setReduceMotion(Appearance, true)
            mousePress(item, 36, 17)
            compare(part("navPill").scale, 1)
            mouseRelease(item, 36, 17)
        }

        function test_focus_ring_for_the_keyboard_only() {
            const ring = part("navFocusRing")
            mouseClick(item, 36, 17)
            verify(!ring.visible)
            item.forceActiveFocus(Qt.TabFocusReason)
            verify(ring.visible)
            compare(ring.width, 58)
            compare(ring.height, 36)
        }

        function test_wide_label_is_neither_cut_nor_wrapped() {
            const label = findChild(other, "navLabel")
            verify(label.width > other.width)
            verify(!label.truncated)
            compare(label.lineCount, 1)
            fuzzyCompare(label.x + label.width / 2, other.width / 2, 0.5)
        }

        function test_accessibility() {
            compare(item.Accessible.role, Accessible.PageTab)
            compare(item.Accessible.name, "Home")
            item.selected = true
            compare(item.Accessible.selected, true)
        }
    }
}
