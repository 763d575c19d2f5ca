import QtQuick
import QtTest
import app.vellumtide
import app.vellumtide.testing
import "Frames.js" as Frames

// The settings page on its own: the page's helpers (toggle groups, sizes, hotkeys, rule labels), its two
// layouts, jumps from a highlight target, the paired rows' split, and controls writing their preferences.
Item {
    id: root

    width: 1040
    height: 700

    SettingsPage {
        id: page
        anchors.fill: parent
        active: true
    }

    Component {
        id: freshPage
        SettingsPage {
            width: 1040
            height: 700
            active: true
        }
    }

    TestCase {
        name: "SettingsPage"
        when: windowShown

        function init() {
            root.width = 1040
            page.currentSection = "appearance"
            Guide.clearHighlight()
        }

        function rec(name, on) {
            return { name: name, on: on === undefined ? true : on }
        }

        function names(list) {
            return list.map(r => r.name).join(",")
        }

        function test_groups_data() {
            const all = ["notifications", "messages", "calls", "contacts", "clipboard", "files", "media", "photos",
                         "recordings", "toggles", "pc_actions", "mirroring", "webcam", "mic", "storage", "pc_mirror",
                         "remote_input", "commands", "remote_files"]
            return [
                { tag: "empty", toggles: [], expect: ["", "", ""] },
                { tag: "all nineteen", toggles: all.map(n => rec(n)),
                  expect: ["notifications,messages,calls,contacts",
                           "clipboard,files,photos,recordings,storage,remote_files",
                           "media,toggles,mirroring,pc_mirror,webcam,pc_actions,remote_input,commands,mic"] },
                { tag: "unknown key last in the last group", toggles: [rec("usb_tether"), rec("calls")],
                  expect: ["calls", "", "usb_tether"] },
                { tag: "duplicates", toggles: [rec("calls"), rec("calls", false), rec("odd"), rec("odd")],
                  expect: ["calls", "", "odd,odd"] }
            ]
        }

        function test_groups(data) {
            const g = page.toggleGroups
            compare(g.length, 3)
            for (let i = 0; i < 3; ++i)
                compare(names(page.groupTogglesFor(data.toggles, g[i].keys, i === 2, page.allGroupedKeys)), data.expect[i])
            compare(page.allGroupedKeys.length, 18)
            verify(page.allGroupedKeys.indexOf("mic") < 0)
        }

        function test_sizes_data() {
            return [
                { tag: "0", bytes: 0, text: "0 B" },
                { tag: "negative", bytes: -5, text: "0 B" },
                { tag: "missing", bytes: undefined, text: "0 B" },
                { tag: "1023", bytes: 1023, text: "1023 B" },
                { tag: "1024", bytes: 1024, text: "1 KB" },
                { tag: "1536", bytes: 1536, text: "2 KB" },
                { tag: "just under a MB", bytes: 1048575, text: "1024 KB" },
                { tag: "1.5 MB", bytes: 1572864, text: Number(1.5).toLocaleString(Qt.locale(), "f", 1) + " MB" },
                { tag: "GB", bytes: 3 * 1024 * 1024 * 1024, text: Number(3).toLocaleString(Qt.locale(), "f", 1) + " GB" }
            ]
        }

        function test_sizes(data) {
            compare(page.formatRetentionBytes(data.bytes), data.text)
        }

        function test_keyCombos_data() {
            return [
                { tag: "ctrl alt shift k", key: Qt.Key_K, mods: Qt.ControlModifier | Qt.AltModifier | Qt.ShiftModifier,
                  text: "Ctrl+Alt+Shift+K" },
                { tag: "modifier alone", key: Qt.Key_Control, mods: Qt.ControlModifier, text: "" },
                { tag: "no modifier", key: Qt.Key_K, mods: Qt.NoModifier, text: "" },
                { tag: "ctrl left", key: Qt.Key_Left, mods: Qt.ControlModifier, text: "" },
                { tag: "ctrl a", key: Qt.Key_A, mods: Qt.ControlModifier, text: "Ctrl+A" },
                { tag: "ctrl meta f12", key: Qt.Key_F12, mods: Qt.ControlModifier | Qt.MetaModifier,
                  text: Qt.platform.os === "linux" ? "Ctrl+Super+F12" : "Ctrl+Win+F12" },
                { tag: "alt 5", key: Qt.Key_5, mods: Qt.AltModifier, text: "Alt+5" },
                { tag: "ctrl space", key: Qt.Key_Space, mods: Qt.ControlModifier, text: "Ctrl+Space" },
                { tag: "ctrl f13", key: Qt.Key_F13, mods: Qt.ControlModifier, text: "" },
                { tag: "ctrl escape", key: Qt.Key_Escape, mods: Qt.ControlModifier, text: "" },
                { tag: "ctrl tab", key: Qt.Key_Tab, mods: Qt.ControlModifier, text: "" }
            ]
        }

        function test_keyCombos(data) {
            compare(page.formatKeyCombo({ key: data.key, modifiers: data.mods }), data.text)
        }

        function test_ruleLabels() {
            compare(page.formatTrigger("call_ringing") + " → " + page.formatAction("pause_pc_media"),
                    "When phone rings → Pause PC media")
            compare(page.formatAction("show_toast"), "Show notification")
            compare(page.formatTrigger("usb_plugged_in") + " → " + page.formatAction("open_app"),
                    "usb plugged in → open app")
            compare(page.formatTrigger(undefined), "")
        }

        function test_layouts() {
            root.width = 680
            verify(page.wideLayout)
            verify(findChild(page, "categoryRail").visible)
            verify(!findChild(page, "compactCategoryBar").visible)
            compare(findChild(page, "contentFlickable").x, 22 + 232 + 33)
            root.width = 679
            verify(!page.wideLayout)
            verify(findChild(page, "compactCategoryBar").visible)
            compare(findChild(page, "contentFlickable").y, 58)
            compare(page.currentSection, "appearance")
        }

        // A page opens with only the section it shows made; each other section is made when it first shows, and
        // kept.
        function test_sectionsAreMadeWhenFirstShown() {
            const fresh = createTemporaryObject(freshPage, root)
            verify(fresh !== null)
            const ids = fresh.categories.map(c => c.id)
            for (const id of ids)
                compare(findChild(fresh, "section_" + id) !== null, id === "appearance", id + " made at open")
            fresh.currentSection = "storage"
            const storage = findChild(fresh, "section_storage")
            verify(storage !== null && storage.visible, "the storage section is made once shown")
            compare(findChild(fresh, "section_general"), null, "a section never shown is still not made")
            fresh.currentSection = "appearance"
            verify(!storage.visible)
            compare(findChild(fresh, "section_storage"), storage, "a section once made is kept")
        }

        function test_onlyTheCurrentSectionShows() {
            const ids = page.categories.map(c => c.id)
            compare(ids.length, 9)
            for (const id of ids) {
                page.currentSection = id
                for (const other of ids) {
                    const section = findChild(page, "section_" + other)
                    compare(section !== null && section.visible, other === id, id + " / " + other)
                }
                compare(findChild(page, "sectionHeaderTitleTxt").text, page.activeCategoryObj.title)
            }
            compare(findChild(page, "pairNewHeaderBtn").visible, false)
            page.currentSection = "devices"
            verify(findChild(page, "pairNewHeaderBtn").visible)
        }

        function test_jumps_data() {
            return [
                { tag: "alias camera", target: "settings:camera", section: "camera_audio" },
                { tag: "alias automation", target: "settings:automation", section: "shortcuts" },
                { tag: "alias surfaces", target: "settings:surfaces", section: "shortcuts" },
                { tag: "alias clipboard", target: "settings:clipboard", section: "files_sync" },
                { tag: "item part ignored", target: "settings:files_sync:recordings", section: "files_sync" },
                { tag: "not settings", target: "photos:main", section: "appearance" }
            ]
        }

        function test_jumps(data) {
            Guide.triggerHighlight(data.target)
            compare(page.currentSection, data.section)
            const frame = findChild(page, "highlightFrame")
            tryCompare(frame, "opacity", data.target.startsWith("settings:") ? 1 : 0)
            Guide.clearHighlight()
            tryCompare(frame, "visible", false)
        }

        function test_pairRowSplits() {
            page.currentSection = "general"
            const pair = findChild(page, "startupPairRow")
            const left = findChild(pair, "startWinRow")
            const right = findChild(pair, "stayTrayRow")
            pair.width = 460
            verify(pair.splitCols)
            compare(pair.colWidth, 211)
            compare(right.x, 249)
            compare(findChild(pair, "pairRule").x, 230)
            compare(pair.height, Math.max(left.implicitHeight, right.implicitHeight))
            pair.width = 459
            verify(!pair.splitCols)
            compare(right.y, left.implicitHeight + 1)
            compare(findChild(pair, "pairDivider").y, left.implicitHeight)
            compare(pair.height, left.implicitHeight + 1 + right.implicitHeight)
            // Shortcut rows split only from 540.
            page.currentSection = "shortcuts"
            const keysPair = findChild(page, "shortcutsPairRow1")
            keysPair.width = 539
            verify(!keysPair.splitCols)
            keysPair.width = 540
            verify(keysPair.splitCols)
        }

        function test_switchWritesItsSetting() {
            page.currentSection = "general"
            ClipboardPreferences.autoCopyOtp = false
            const row = findChild(page, "copyOtpRow")
            const sw = findChild(row, "rowToggle")
            Frames.drawn(this, page)
            mouseClick(sw)
            compare(ClipboardPreferences.autoCopyOtp, true)
            compare(sw.checked, true)
            // A change made elsewhere shows at once.
            ClipboardPreferences.autoCopyOtp = false
            compare(sw.checked, false)
        }

        // A keyboard reaches the two rows of a paired row in reading order: left, then right.
        function test_pairRowTabOrder() {
            page.currentSection = "general"
            Frames.drawn(this, page)
            const left = findChild(findChild(page, "islandRow"), "rowToggle")
            const right = findChild(findChild(page, "batteryAlertsRow"), "rowToggle")
            left.forceActiveFocus(Qt.TabFocusReason)
            verify(left.activeFocus)
            keyClick(Qt.Key_Tab)
            verify(right.activeFocus, "Tab from the left row's switch reaches the right row's")
        }

        function test_fullChargeTarget_data() {
            return [
                { tag: "50", stored: 50, shown: "80" },
                { tag: "80", stored: 80, shown: "80" },
                { tag: "81", stored: 81, shown: "100" },
                { tag: "100", stored: 100, shown: "100" }
            ]
        }

        function test_fullChargeTarget(data) {
            page.currentSection = "general"
            Preferences.batteryAlerts = true
            Preferences.batteryFullThreshold = data.stored
            const block = findChild(page, "batteryThresholdBlock")
            verify(block.visible)
            // The choice is the row's trailing control.
            const choice = findChild(block, "rowTrailing").children[0]
            compare(choice.value, data.shown)
        }

        function test_folderTidy_data() {
            return [
                { tag: "leading slash", typed: "/DCIM/Camera", tidy: "DCIM/Camera", ok: true },
                { tag: "doubled and trailing", typed: "DCIM//Camera/ ", tidy: "DCIM/Camera", ok: true },
                { tag: "backslashes", typed: "\\DCIM\\Camera\\", tidy: "DCIM/Camera", ok: true },
                { tag: "dot dot kept", typed: "DCIM/../x", tidy: "DCIM/../x", ok: false },
                { tag: "dot only", typed: "./", tidy: "", ok: false },
                { tag: "spaces only", typed: "   ", tidy: "", ok: false }
            ]
        }

        function test_folderTidy(data) {
            const sheet = page.folderSyncSheet
            sheet.phoneFolder = data.typed
            compare(sheet.tidyPhoneFolder, data.tidy)
            compare(sheet.phoneFolderOk, data.ok)
        }
    }
}
