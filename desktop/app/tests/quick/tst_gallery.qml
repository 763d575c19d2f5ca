import QtQuick
import QtTest
import app.vellumtide
import app.vellumtide.testing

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
            Fixture.setReduceMotion(AppController, true)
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
            // The card's fill fades over the theme's normal fade, also with reduced motion.
            const card = findChild(gallery, "galleryCard")
            tryVerify(() => Qt.colorEqual(card.color, Theme.cardColor), 2000)
            waitForRendering(gallery, 2000)
            const file = Fixture.screenshotDir() + "/gallery-" + row.theme + "-" + row.mode + ".png"
            verify(Fixture.savePng(gallery, file), file)
            const qr = findChild(gallery, "galleryQr")
            const qrFile = Fixture.screenshotDir() + "/gallery-qr-" + row.theme + "-" + row.mode + ".png"
            verify(Fixture.savePng(qr, qrFile))
            compare(Fixture.decodeQr(qrFile), gallery.qrText)
        }
    }
}
