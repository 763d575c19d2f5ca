import QtQuick
import QtTest
import app.vellumtide
import app.vellumtide.testing

// The locked-feature chip: label, lock kind and help text per record, what a click does per kind, the
// help tip's hover and pin behaviour and its place in the window, and the width cap.
Item {
    id: root

    width: 700
    height: 500

    LockChip {
        id: chip
        x: 300
        y: 100
        maxWidth: 0
    }
    LockChip {
        id: lowChip
        x: 300
        y: root.height - 20 - height
        feature: ({ state: "unsupported" })
    }
    LockChip {
        id: edgeChip
        x: 0
        y: 200
        feature: ({ action: "raisePower", target: "elevated" })
    }
    SignalSpy { id: highlight; target: Guide; signalName: "highlightTargetChanged" }

    TestCase {
        name: "LockChip"
        when: windowShown

        readonly property string assistHelp: "On your phone, open Vellumtide › Settings › Control from your PC and turn on the Accessibility service."
        readonly property string genericPermissionHelp: "Open Vellumtide on your phone and grant this permission in Settings."

        function init() {
            Fixture.setReduceMotion(Appearance, true)
            mouseMove(root, 690, 490)
            chip.feature = ({})
            chip.maxWidth = 0
            chip.enabled = true
            chip.closeTip()
            Guide.clearHighlight()
            lowChip.closeTip()
            edgeChip.closeTip()
            highlight.clear()
        }

        function test_texts_data() {
            const elevatedHelp = "Needs Elevated: set up Wireless debugging in Vellumtide › Settings › Control from your PC, or connect the phone over USB with USB debugging allowed."
            return [
                { tag: "empty map", feature: {}, label: "", kind: "", help: "" },
                { tag: "null", feature: null, label: "", kind: "", help: "" },
                { tag: "undefined", feature: undefined, label: "", kind: "", help: "" },
                { tag: "not a map", feature: "locked", label: "", kind: "", help: "" },
                { tag: "available", feature: { state: "available" }, label: "", kind: "", help: "" },
                { tag: "unknown", feature: { state: "unknown" }, label: "", kind: "", help: "" },
                { tag: "unsupported", feature: { state: "unsupported", reason: "android:12" }, label: "Unavailable", kind: "", help: "Unavailable" },
                { tag: "assist", feature: { state: "locked", action: "raisePower", target: "basic" }, label: "Assist", kind: "assist", help: assistHelp },
                { tag: "assist target", feature: { state: "locked", action: "raisePower", target: "assist" }, label: "Assist", kind: "assist", help: assistHelp },
                { tag: "elevated", feature: { state: "locked", action: "raisePower", target: "elevated" }, label: "Elevated", kind: "elevated", help: elevatedHelp },
                { tag: "notification access", feature: { action: "grantPermission", target: "notification_access" }, label: "Notification access", kind: "permission", help: "On your phone, open Vellumtide and allow Notification access." },
                { tag: "dnd access", feature: { action: "grantPermission", target: "dnd_access" }, label: "DND access", kind: "permission", help: "On your phone, open Vellumtide and allow Do Not Disturb access." },
                { tag: "write settings", feature: { action: "grantPermission", target: "write_settings" }, label: "System settings", kind: "permission", help: "On your phone, open Vellumtide and allow Modify system settings." },
                { tag: "camera permission", feature: { action: "grantPermission", target: "camera" }, label: "Permission needed", kind: "permission", help: genericPermissionHelp },
                { tag: "add-on", feature: { state: "locked", action: "enableAddon", target: "vcam" }, label: "Add-on", kind: "enableAddon", help: "Open Settings › Camera & Audio to set up the Vellumtide virtual camera add-on." },
                { tag: "path lan", feature: { action: "enablePath", target: "lan" }, label: "Connect over mobile data", kind: "enablePath", help: "Open Settings › Connection & About and turn on Connect over mobile data." },
                { tag: "path relay", feature: { action: "enablePath", target: "relay" }, label: "Connect over mobile data", kind: "enablePath", help: "Open Settings › Connection & About and turn on Connect over mobile data." },
                { tag: "toggle", feature: { action: "enableToggle", target: "ringer" }, label: "Off", kind: "enableToggle", help: "This feature is turned off for this phone in Settings › Devices." },
                { tag: "update phone", feature: { action: "updateApp", target: "phone" }, label: "Update app", kind: "updateApp", help: "Update app" },
                { tag: "update desktop", feature: { action: "updateApp", target: "desktop" }, label: "Update app", kind: "updateApp", help: "Update app" },
                { tag: "partial with action", feature: { state: "partial", limit: "lan only", action: "raisePower", target: "assist", minutes: 2 }, label: "Assist", kind: "assist", help: assistHelp },
                { tag: "unknown action", feature: { state: "locked", action: "dance" }, label: "", kind: "dance", help: "" },
                { tag: "action not a text", feature: { state: "unsupported", action: 3 }, label: "Unavailable", kind: "", help: "Unavailable" }
            ]
        }

        function test_texts(row) {
            chip.feature = row.feature
            compare(chip.label, row.label)
            compare(chip.shortLabel, row.label)
            compare(findChild(chip, "lockText").text, row.label)
            compare(chip.lockKind, row.kind)
            compare(chip.helpText, row.help)
            compare(chip.visible, row.label !== "")
        }

        // A click on a kind with a place in Settings asks for it and pins nothing; the others pin the tip,
        // and a second click closes it again.
        function test_click_data() {
            return [
                { tag: "add-on", feature: { action: "enableAddon" }, target: "settings:camera_audio" },
                { tag: "toggle", feature: { action: "enableToggle", target: "x" }, target: "settings:devices" },
                { tag: "path usb", feature: { action: "enablePath", target: "usb" }, target: "settings:connection" },
                { tag: "assist", feature: { action: "raisePower" }, target: "" },
                { tag: "permission", feature: { action: "grantPermission", target: "sms" }, target: "" },
                { tag: "update", feature: { action: "updateApp", target: "phone" }, target: "" },
                { tag: "unsupported", feature: { state: "unsupported" }, target: "" }
            ]
        }

        function test_click(row) {
            chip.feature = row.feature
            mouseClick(chip)
            if (row.target !== "") {
                compare(highlight.count, 1)
                compare(Guide.highlightTarget, row.target)
                compare(chip.tip.shown, false)
                compare(chip.tappedOpen, false)
            } else {
                compare(highlight.count, 0)
                compare(Guide.highlightTarget, "")
                compare(chip.tip.shown, true)
                compare(chip.tappedOpen, true)
                mouseMove(root, 690, 490)
                compare(chip.tip.shown, true)
                mouseClick(chip)
                compare(chip.tip.shown, false)
                compare(chip.tappedOpen, false)
            }
        }

        function test_hover_shows_the_tip_and_leaving_hides_it() {
            chip.feature = ({ action: "raisePower" })
            mouseMove(chip, 5, 5)
            tryCompare(chip.tip, "shown", true)
            tryCompare(chip.tip, "visible", true)
            mouseMove(root, 690, 490)
            compare(chip.tip.shown, false)
        }

        function test_disabling_closes_a_pinned_tip() {
            chip.feature = ({ state: "unsupported" })
            mouseClick(chip)
            verify(chip.tip.shown)
            chip.enabled = false
            compare(chip.tip.shown, false)
            compare(chip.tappedOpen, false)
            compare(chip.tip.opacity, 0)
        }

        function test_tip_lives_in_the_window_top_layer() {
            compare(chip.tip.parent, root.Window.contentItem)
            compare(chip.tip.z, 1000)
        }

        // Below the chip when there is room, above it near the window's bottom, never left of x = 8.
        function test_tip_placement() {
            chip.feature = ({ action: "raisePower" })
            mouseClick(chip)
            const below = chip.mapToItem(chip.tip.parent, chip.width / 2, chip.height + 6)
            compare(chip.tip.y, Math.round(below.y))
            compare(chip.tip.x, Math.round(below.x - chip.tip.width / 2))
            mouseClick(lowChip)
            const above = lowChip.mapToItem(lowChip.tip.parent, lowChip.width / 2, -lowChip.tip.height - 6)
            compare(lowChip.tip.y, Math.round(above.y))
            verify(lowChip.tip.y + lowChip.tip.height < lowChip.mapToItem(root, 0, 0).y)
            mouseClick(edgeChip)
            verify(edgeChip.tip.width > edgeChip.width)
            compare(edgeChip.tip.x, 8)
        }

        function test_width_cap() {
            chip.feature = ({ action: "enablePath", target: "lan" })
            const natural = chip.implicitWidth
            compare(chip.width, natural)
            verify(natural > 100)
            chip.maxWidth = 100
            compare(chip.width, 100)
            const text = findChild(chip, "lockText")
            compare(text.width, 66)
            verify(text.truncated)
        }
    }
}
