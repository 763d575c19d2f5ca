import QtQuick
import QtTest
import app.vellumtide
import app.vellumtide.testing

// The settings row's layout: when the trailing control moves below the text, where text and control sit,
// and how tall the row is.
Item {
    id: root

    width: 800
    height: 600

    ListRow {
        id: row
        width: 600
        title: "Theme"
        Rectangle { id: control; width: 40; height: 32; color: "red" }
    }

    TestCase {
        name: "ListRow"
        when: windowShown

        function init() {
            Preferences.theme = "bloom"
            row.width = 600
            row.iconPath = ""
            row.title = "Theme"
            row.description = ""
            row.stackBelow = false
            control.width = 40
            control.height = 32
        }

        function texts() {
            return findChild(row, "rowTexts")
        }

        function slot() {
            return findChild(row, "rowTrailing")
        }

        function test_stacking_data() {
            return [
                { tag: "exactly 52 % stays beside", width: 600, control: 312, below: false, stacked: false },
                { tag: "past 52 % goes below", width: 600, control: 313, below: false, stacked: true },
                { tag: "stackBelow with a small control", width: 600, control: 40, below: true, stacked: true },
                { tag: "width 0 does not stack", width: 0, control: 313, below: false, stacked: false },
                { tag: "width 0 with stackBelow", width: 0, control: 40, below: true, stacked: true }
            ]
        }

        function test_stacking(row_) {
            row.width = row_.width
            control.width = row_.control
            row.stackBelow = row_.below
            compare(row.stackTrailing, row_.stacked)
            if (row_.stacked) {
                compare(slot().x, texts().x)
                compare(texts().width, row.width - texts().x)
            } else {
                compare(slot().x + slot().width, row.width)
                compare(texts().width, Math.max(0, slot().x - 16 - texts().x))
            }
        }

        function test_text_start_data() {
            return [
                { tag: "no icon", icon: "", x: 0 },
                { tag: "icon", icon: Icons.settings, x: 34 }
            ]
        }

        function test_text_start(r) {
            row.iconPath = r.icon
            compare(texts().x, r.x)
            compare(findChild(row, "rowIcon").visible, r.icon !== "")
        }

        // Beside the text: max(56, text + 20, control + 16); below: text + control + 34.
        function test_height_data() {
            return [
                { tag: "one line, 32 px control", controlHeight: 32, description: "", stack: false },
                { tag: "60 px control", controlHeight: 60, description: "", stack: false },
                { tag: "description", controlHeight: 32, description: "Follows the system's colours", stack: false },
                { tag: "stacked", controlHeight: 32, description: "", stack: true }
            ]
        }

        function test_height(r) {
            control.height = r.controlHeight
            row.description = r.description
            row.stackBelow = r.stack
            const t = texts()
            const titleHeight = findChild(row, "rowTitle").height
            const textHeight = r.description === "" ? titleHeight
                                                    : titleHeight + 2 + findChild(row, "rowDescription").height
            compare(t.implicitHeight, textHeight)
            if (r.stack) {
                compare(row.implicitHeight, textHeight + r.controlHeight + 34)
                compare(t.y, 12)
                compare(slot().y, 12 + textHeight + 10)
            } else {
                compare(row.implicitHeight, Math.max(56, textHeight + 20, r.controlHeight + 16))
                compare(t.y, Math.round((row.height - t.height) / 2))
                compare(slot().y, Math.round((row.height - r.controlHeight) / 2))
            }
        }

        function test_known_heights() {
            compare(findChild(row, "rowTitle").height < 36, true)
            compare(row.implicitHeight, 56)
            control.height = 60
            compare(row.implicitHeight, 76)
        }

        function test_long_texts_wrap_and_grow_the_row() {
            const before = row.implicitHeight
            row.title = "A very long title that has to wrap onto several lines because the row leaves it little room at all"
            control.width = 300
            const title = findChild(row, "rowTitle")
            verify(title.lineCount > 1)
            verify(!title.truncated)
            verify(row.implicitHeight > before)
        }

        function test_wide_control_moves_back_when_the_row_grows() {
            control.width = 313
            verify(row.stackTrailing)
            row.width = 700
            verify(!row.stackTrailing)
        }
    }
}
