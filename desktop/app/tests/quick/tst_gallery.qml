import QtQuick
import QtTest
import app.vellumtide
import app.vellumtide.testing
import "Frames.js" as Frames

// Every control in each style, light and dark, rendered to a picture; the gallery's QR code decodes to the
// text it was given in each of them.
Item {
    width: 1040
    height: 700

    Gallery {
        id: gallery
    }

    TestCase {
        name: "Gallery"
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
            gallery.qrText = "vellumtide://pair?v=1&id=gallery-" + row.theme + "-" + row.mode
            // Some fills fade into the new style also with reduced motion (the card, the switch's track and
            // the status dot); the picture waits for them.
            const card = findChild(gallery, "galleryCard")
            const track = findChild(gallery, "galleryToggle").children[1]
            const dot = findChild(gallery, "galleryDot").children[1]
            const trackColor = Theme.glass ? Theme.alpha(Theme.primary, Theme.dark ? 0.62 : 0.76) : Theme.primary
            tryVerify(() => Qt.colorEqual(card.color, Theme.cardColor) && Qt.colorEqual(track.color, trackColor)
                      && Qt.colorEqual(dot.color, Theme.success), 2000)
            Frames.drawn(this, gallery, 2000)
            const file = Fixture.screenshotDir() + "/gallery-" + row.theme + "-" + row.mode + ".png"
            verify(Fixture.savePng(gallery, file), file)
            const qr = findChild(gallery, "galleryQr")
            const qrFile = Fixture.screenshotDir() + "/gallery-qr-" + row.theme + "-" + row.mode + ".png"
            verify(Fixture.savePng(qr, qrFile))
            compare(Fixture.decodeQr(qrFile), gallery.qrText)
        }
    }
}
