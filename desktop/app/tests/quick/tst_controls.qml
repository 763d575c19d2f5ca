import QtQuick
import QtTest
import app.vellumtide
import app.vellumtide.testing
import "Frames.js" as Frames

// The smaller controls' rules with branches: chip, card, avatar, status dot, spinner, code digits, the icon
// button's tooltip placement.
Item {
    id: root
    width: 800
    height: 600

    Chip {
        id: chip
        x: 20
        y: 20
        text: "Tag"
    }
    SignalSpy {
        id: chipClicks
        target: chip
        signalName: "clicked"
    }
    Card {
        id: card
        x: 20
        y: 80
        width: 200
    }
    Avatar {
        id: avatar
        x: 300
        y: 20
    }
    Spinner {
        id: spinner
        x: 360
        y: 20
    }
    CodeDigits {
        id: digits
        x: 20
        y: 300
    }
    IconButton {
        id: iconButton
        x: 400
        y: 200
        iconPath: Icons.close
        label: "Close"
    }
    Rectangle {
        id: picture
        x: 600
        y: 20
        width: 80
        height: 80
        color: "#2050A0"
    }
    RoundedImage {
        id: rounded
        x: 600
        y: 120
        width: 80
        height: 80
        radius: 40
    }

    TestCase {
        name: "Controls"
        when: windowShown

        function init() {
            Preferences.theme = "bloom"
            Preferences.colorMode = "light"
            Preferences.amoled = false
            Fixture.setReduceMotion(Appearance, false)
            chip.focus = false
            chip.interactive = false
            chip.selected = false
            chipClicks.clear()
            mouseMove(root, 790, 590)
        }

        function test_chip_data() {
            return [
                { tag: "static", interactive: false, emits: 0, role: Accessible.StaticText, tab: false },
                { tag: "interactive", interactive: true, emits: 3, role: Accessible.Button, tab: true }
            ]
        }

        function test_chip(row) {
            chip.interactive = row.interactive
            mouseClick(chip)
            chip.forceActiveFocus()
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_Space)
            compare(chipClicks.count, row.emits)
            compare(chip.activeFocusOnTab, row.tab)
            compare(chip.Accessible.role, row.role)
            mousePress(chip)
            tryCompare(chip, "scale", row.interactive ? Theme.pressScale : 1)
            mouseRelease(chip)
        }

        function test_chip_borders_data() {
            return [
                { tag: "bloom", theme: "bloom", selected: false, border: 0, fill: "surfaceContainerHigh" },
                { tag: "hive selected", theme: "hive", selected: true, border: 0, fill: "secondaryContainer" },
                { tag: "inkstone", theme: "inkstone", selected: false, border: 1, fill: "transparent" },
                { tag: "inkstone selected", theme: "inkstone", selected: true, border: 1, fill: "surfaceContent" },
                { tag: "glass", theme: "glass", selected: false, border: 1, fill: null }
            ]
        }

        function test_chip_borders(row) {
            Fixture.setReduceMotion(Appearance, true)
            Preferences.theme = row.theme
            chip.selected = row.selected
            compare(chip.border.width, row.border)
            if (row.fill === "transparent")
                tryVerify(() => chip.color.a === 0, 5000, "the chip's fill fades out")
            else if (row.fill !== null)
                tryCompare(chip, "color", Theme[row.fill])  // a fade the last case started may still be ending
        }

        function test_card_border_data() {
            return [
                { tag: "bloom", theme: "bloom", amoled: false, border: 0 },
                { tag: "bloom amoled", theme: "bloom", amoled: true, border: 1 },
                { tag: "hive", theme: "hive", amoled: false, border: 1 },
                { tag: "inkstone", theme: "inkstone", amoled: false, border: 1 },
                { tag: "glass draws its rim instead", theme: "glass", amoled: true, border: 0 }
            ]
        }

        function test_card_border(row) {
            Preferences.theme = row.theme
            Preferences.colorMode = row.amoled ? "dark" : "light"
            Preferences.seed = row.amoled ? "black" : "honey"
            Preferences.amoled = row.amoled
            compare(card.border.width, row.border)
            compare(card.implicitHeight, 32, "an empty card is its padding")
            // The rim is made in the Glass theme only.
            const rim = card.children[0].item
            compare(rim !== null && rim.visible, row.theme === "glass", "the glass rim")
        }

        function test_avatar_data() {
            return [
                { tag: "letter", theme: "bloom", name: "ada", icon: "", hue: -1, letter: "A", tinted: false },
                { tag: "icon wins", theme: "bloom", name: "ada", icon: "person", hue: -1, letter: null, tinted: false },
                { tag: "hue 0 is a hue", theme: "bloom", name: "ada", icon: "", hue: 0, letter: "A", tinted: true },
                { tag: "inkstone ignores hue", theme: "inkstone", name: "", icon: "", hue: 0.5, letter: "", tinted: false }
            ]
        }

        function test_avatar(row) {
            Preferences.theme = row.theme
            avatar.name = row.name
            avatar.iconPath = row.icon === "" ? "" : Icons[row.icon]
            avatar.hue = row.hue
            compare(avatar.tinted, row.tinted)
            compare(avatar.children[0].visible, row.letter === null)
            if (row.letter !== null)
                compare(avatar.children[1].text, row.letter)
            compare(avatar.border.width, row.theme === "inkstone" ? 1 : 0)
        }

        function test_spinner_data() {
            return [
                { tag: "turns", reduce: false, visible: true, turning: true, breathing: false },
                { tag: "breathes with reduced motion", reduce: true, visible: true, turning: false, breathing: true },
                { tag: "hidden runs nothing", reduce: false, visible: false, turning: false, breathing: false }
            ]
        }

        function test_spinner(row) {
            Fixture.setReduceMotion(Appearance, row.reduce)
            spinner.visible = row.visible
            const ring = spinner.children[0]
            if (row.turning) {
                // The turn runs on the render thread: it shows in the pictures, not in `rotation`.
                Frames.drawn(this, spinner)
                const first = grabImage(spinner)
                tryVerify(() => !grabImage(spinner).equals(first), 2000)
                compare(ring.opacity, 1)
            }
            if (row.breathing)
                tryVerify(() => ring.opacity < 0.9, 2000)
            if (!row.visible) {
                compare(ring.opacity, 1)
            }
            spinner.visible = true
        }

        function test_code_digits() {
            digits.code = "482913"
            waitForItemPolished(digits)
            compare(digits.implicitWidth, 6 * 44 + 5 * 8)
            compare(digits.Accessible.name, "4 8 2 9 1 3")
            digits.code = ""
            tryCompare(digits, "implicitWidth", 0)
        }

        function test_tooltip_placement_data() {
            return [
                { tag: "below, centred", x: 400, y: 200, below: true },
                { tag: "above near the bottom", x: 400, y: 570, below: false },
                { tag: "kept inside the left edge", x: 0, y: 200, below: true }
            ]
        }

        function test_tooltip_placement(row) {
            iconButton.x = row.x
            iconButton.y = row.y
            mouseMove(iconButton, 17, 17)
            tryVerify(() => iconButton.shown, 2000)
            let tip = null
            for (let i = 0; i < root.Window.contentItem.children.length; ++i) {
                const c = root.Window.contentItem.children[i]
                if (c.z === 1000)
                    tip = c
            }
            verify(tip !== null)
            verify(tip.x >= 8)
            if (row.below)
                compare(tip.y, Math.round(iconButton.y + 34 + 6))
            else
                verify(tip.y + tip.height <= iconButton.y)
            mouseClick(iconButton)
            verify(!iconButton.shown)
            mouseMove(root, 790, 590)
        }

        // Loaded in the background, shown once ready, its corners cut by the mask; a failed source stays
        // invisible and says so.
        function test_rounded_image() {
            Fixture.setReduceMotion(Appearance, true)
            const file = Fixture.screenshotDir() + "/rounded-source.png"
            verify(Fixture.savePng(picture, file))
            rounded.source = "file://" + file
            tryCompare(rounded, "status", Image.Ready)
            Frames.drawn(this, rounded)
            const image = grabImage(rounded)
            compare(String(image.pixel(40, 40)), "#2050a0", "the picture inside")
            verify(String(image.pixel(2, 2)) !== "#2050a0", "the corner cut away")
            rounded.source = "file:///nonexistent/picture.png"
            tryCompare(rounded, "status", Image.Error)
            compare(findChild(rounded, "image").opacity, 0)
        }
    }
}
