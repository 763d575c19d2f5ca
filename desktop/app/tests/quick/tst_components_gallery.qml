import QtQuick
import QtTest
import app.vellumtide
import app.vellumtide.testing
import "Frames.js" as Frames

// The composite components in each style, light and dark, rendered to pictures.
Item {
    width: 1040
    height: 700

    ComponentGallery {
        id: gallery
    }

    TestCase {
        name: "ComponentGallery"
        when: windowShown

        function init() {
            Fixture.setReduceMotion(Appearance, true)
            Preferences.amoled = false
            Preferences.seed = "honey"
        }

        function test_pictures_data() {
            const rows = []
            for (const theme of ["bloom", "hive", "glass", "inkstone"]) {
                for (const mode of ["light", "dark"])
                    rows.push({ tag: theme + " " + mode, theme: theme, mode: mode })
            }
            return rows
        }

        function test_pictures(row) {
            Preferences.theme = row.theme
            Preferences.colorMode = row.mode
            const toast = findChild(gallery, "galleryToast")
            toast.showWithAction("Sent to Aster phone when it's back online", "Undo")
            const chip = findChild(gallery, "pinnedChip")
            chip.closeTip()
            mouseClick(chip)
            tryCompare(chip.tip, "opacity", 1)
            tryCompare(toast, "opacity", 1)
            // The card and the switch's track fade into the new style also with reduced motion.
            const card = findChild(gallery, "galleryCard")
            const track = findChild(gallery, "galleryToggle").children[1]
            const trackColor = Theme.glass ? Theme.alpha(Theme.primary, Theme.dark ? 0.62 : 0.76) : Theme.primary
            tryVerify(() => Qt.colorEqual(card.color, Theme.cardColor) && Qt.colorEqual(track.color, trackColor), 2000)
            Frames.drawn(this, gallery, 2000)
            const file = Fixture.screenshotDir() + "/components-" + row.theme + "-" + row.mode + ".png"
            verify(Fixture.savePng(gallery, file), file)
        }
    }
}
