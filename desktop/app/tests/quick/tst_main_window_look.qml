import QtQuick
import QtTest
import app.vellumtide
import app.vellumtide.testing
import "Frames.js" as Frames

// How the main window looks, on the real window: each page and each prompt sheet at the normal and the minimum
// size, for a person to look at, and the comb drawn behind the content under the hive theme.
Item {
    id: root

    MainWindowCase {
        id: test

        name: "MainWindowLook"

        // The comb behind the content exists only under the hive theme: made when the theme is picked, gone
        // once another is.
        function test_the_comb_is_made_only_for_the_hive_theme() {
            const was = Preferences.theme
            Preferences.theme = "bloom"
            const w = open()
            compare(findChild(w.contentItem, "hiveComb"), null)
            Preferences.theme = "hive"
            const comb = findChild(w.contentItem, "hiveComb")
            verify(comb !== null, "the hive theme makes the comb")
            tryCompare(comb, "opacity", 1)
            verify(comb.visible)
            Preferences.theme = "glass"
            tryVerify(() => findChild(w.contentItem, "hiveComb") === null, 5000, "the comb goes with its theme")
            Preferences.theme = was
        }

        // --- pictures ---------------------------------------------------------------------------------------

        // Each rail entry and a prompt sheet at the normal and at the minimum size, for a person to look at.
        function test_pictures_data() {
            return [
                { tag: "normal", width: 1120, height: 740 },
                { tag: "minimum", width: 880, height: 600 }
            ]
        }
        function test_pictures(row) {
            Fixture.stage(AppController, { hasDevices: true })
            const w = open({ width: row.width, height: row.height })
            tryCompare(w, "width", row.width)
            tryCompare(w, "height", row.height)
            const dir = Fixture.screenshotDir() + "/main-window-quick/"
            const ids = ["home", "messages", "calls", "photos", "apps", "deck", "guide", "settings", "timeline"]
            for (const id of ids) {
                w.page = id
                const loader = loadedPage()
                Frames.drawn(this, loader.item)
                verify(Fixture.savePng(w.contentItem, dir + row.tag + "-" + id + ".png"))
            }
            // The last nav entry ends clear of the pair button.
            const last = child("nav_settings")
            const pair = child("pairButton")
            verify(last.mapToItem(null, 0, last.height).y <= pair.mapToItem(null, 0, 0).y,
                   "the rail's entries do not run into the pair button")
        }

        // Every prompt sheet and the sharing pill at both sizes, for a person to look at.
        function test_sheet_pictures_data() {
            return test_pictures_data()
        }
        function test_sheet_pictures(row) {
            bridge = fakeBridge.createObject(root, { pcMirrorActive: true, pcMirrorDeviceName: "Pixel 8 Pro" })
            const w = open({ bridge: bridge, width: row.width, height: row.height })
            tryCompare(w, "width", row.width)
            tryCompare(w, "height", row.height)
            const dir = Fixture.screenshotDir() + "/main-window-quick/"
            for (const kind of ["ringing", "remote", "pcMirror", "paste"]) {
                raise(kind)
                const sheet = child(kind === "ringing" ? "ringingSheet" : kind === "remote" ? "remotePromptSheet"
                                    : kind === "pcMirror" ? "pcMirrorPromptSheet" : "continuityPasteSheet")
                verify(sheet.opened)
                const card = findChild(sheet, "sheetCard")
                tryCompare(card, "opacity", 1)
                Frames.drawn(this, sheet)
                verify(Fixture.savePng(w.contentItem, dir + row.tag + "-sheet-" + kind + ".png"))
                // The card keeps inside the window with its margins.
                const topLeft = card.mapToItem(null, 0, 0)
                verify(topLeft.x >= 24 && topLeft.y >= 24 && topLeft.x + card.width <= w.width - 24
                       && topLeft.y + card.height <= w.height - 24, kind)
                bridge.ringingFrom = ""
                bridge.remotePromptDeviceId = ""
                bridge.pcMirrorPromptDeviceId = ""
                bridge.continuityPastePromptVisible = false
                tryCompare(sheet, "visible", false)
            }
        }
    }
}
