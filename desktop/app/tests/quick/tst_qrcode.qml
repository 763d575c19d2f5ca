import QtQuick
import QtTest
import app.vellumtide
import app.vellumtide.testing
import "Frames.js" as Frames

// The QR code control: the whole-pixel cell rule, and a drawn code that a reader decodes in every theme.
Item {
    width: 400
    height: 400

    QrCode {
        id: qr
        x: 20
        y: 20
        width: 216
        height: 216
    }

    TestCase {
        name: "QrCode"
        when: windowShown

        function init() {
            Preferences.theme = "bloom"
            Preferences.colorMode = "light"
            Preferences.amoled = false
            qr.path = ""
            qr.modules = 21
            qr.width = 216
            qr.height = 216
        }

        function test_cell_data() {
            return [
                { tag: "216 px, 21 modules", size: 216, modules: 21, cell: 8, at: 24 },
                { tag: "164 px, 25 modules, half rounds up", size: 164, modules: 25, cell: 5, at: 20 },
                { tag: "narrower than the code", size: 20, modules: 21, cell: 1, at: 0 },
                { tag: "no modules yet", size: 216, modules: 0, cell: 54, at: 108 }
            ]
        }

        function test_cell(row) {
            qr.width = row.size
            qr.height = row.size
            qr.modules = row.modules
            qr.path = row.modules > 0 ? "M0 0h1v1h-1z" : ""
            compare(qr.cell, row.cell)
            const code = findChild(qr, "code")
            compare(code.x, row.at)
            compare(code.y, row.at)
            compare(code.visible, row.modules > 0)
        }

        function test_decodes_in_every_theme_data() {
            return [
                { tag: "bloom light", theme: "bloom", mode: "light", amoled: false },
                { tag: "bloom dark amoled", theme: "bloom", mode: "dark", amoled: true },
                { tag: "hive dark", theme: "hive", mode: "dark", amoled: false },
                { tag: "glass light", theme: "glass", mode: "light", amoled: false },
                { tag: "inkstone dark", theme: "inkstone", mode: "dark", amoled: false }
            ]
        }

        function test_decodes_in_every_theme(row) {
            Preferences.theme = row.theme
            Preferences.colorMode = row.mode
            Preferences.seed = row.amoled ? "black" : "honey"
            Preferences.amoled = row.amoled
            const link = "vellumtide://pair?v=1&id=qml-test-" + row.theme + "-" + row.mode
            const made = Fixture.qrPath(link)
            qr.modules = made.modules
            qr.path = made.path
            Frames.drawn(this, qr)
            const image = grabImage(qr)
            compare(String(image.pixel(3, qr.height / 2)), "#ffffff", "white tile")
            const file = Fixture.screenshotDir() + "/qrcode-" + row.theme + "-" + row.mode + ".png"
            verify(Fixture.savePng(qr, file))
            compare(Fixture.decodeQr(file), link)
        }
    }
}
