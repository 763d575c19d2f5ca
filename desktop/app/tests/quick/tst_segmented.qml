import QtQuick
import QtTest
import app.vellumtide
import app.vellumtide.testing

// Segmented choice: which option matches `value`, where the pill sits, and what activation reports.
Item {
    width: 500
    height: 200

    Segmented {
        id: segmented
        x: 20
        y: 20
    }
    SignalSpy {
        id: picked
        target: segmented
        signalName: "picked"
    }

    TestCase {
        name: "Segmented"
        when: windowShown

        function init() {
            Preferences.theme = "bloom"
            Fixture.setReduceMotion(Appearance, true)
            segmented.options = [{ value: "light", label: "Light" }, { value: "dark", label: "Dark" },
                                 { value: "system", label: "System" }]
            segmented.value = ""
            segmented.width = segmented.implicitWidth
            picked.clear()
        }

        function repeater() {
            return findChild(segmented, "segments")
        }

        function pill() {
            return findChild(segmented, "slideIndicator")
        }

        function test_matching_data() {
            return [
                { tag: "second option", options: null, value: "dark", index: 1, selected: [false, true, false] },
                { tag: "no match", options: null, value: "sepia", index: -1, selected: [false, false, false] },
                { tag: "strict: a number never matches its text", value: "2",
                  options: [{ value: 1, label: "One" }, { value: 2, label: "Two" }], index: -1, selected: [false, false] },
                { tag: "shared value: pill at the first, both selected", value: "a",
                  options: [{ value: "b", label: "B" }, { value: "a", label: "A1" }, { value: "a", label: "A2" }],
                  index: 1, selected: [false, true, true] },
                { tag: "null options", options: "null", value: "x", index: -1, selected: [] },
                { tag: "empty options", options: [], value: "x", index: -1, selected: [] }
            ]
        }

        function test_matching(row) {
            if (row.options === "null")
                segmented.options = null
            else if (row.options !== null)
                segmented.options = row.options
            segmented.value = row.value
            compare(segmented.selectedIndex, row.index)
            compare(pill().visible, row.index >= 0)
            const row_ = segmented.children[1]
            const segments = []
            for (let i = 0; i < repeater().count; ++i)
                segments.push(repeater().itemAt(i))
            compare(segments.length, row.selected.length)
            for (let i = 0; i < segments.length; ++i)
                compare(segments[i].selected, row.selected[i], "segment " + i)
            if (row.index >= 0) {
                tryCompare(pill(), "x", row_.x + segments[row.index].x)
                compare(pill().width, segments[row.index].width)
            }
            if (row.selected.length === 0)
                tryCompare(segmented, "implicitWidth", 6)
        }

        function test_activation_reports_text() {
            segmented.options = [{ value: 1, label: "One" }, { value: "dark", label: "Dark" }]
            segmented.value = "dark"
            tryVerify(() => segmented.selectedItem !== null)
            waitForItemPolished(segmented.children[1])
            mouseClick(segmented.selectedItem)
            compare(picked.count, 1, "also for the chosen option")
            compare(picked.signalArguments[0][0], "dark")
            const first = repeater().itemAt(0)
            mouseClick(first)
            compare(picked.signalArguments[1][0], "1")
            compare(segmented.value, "dark", "the owner decides")
            first.forceActiveFocus()
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_Right)
            compare(picked.count, 3, "Return picks, arrows do nothing")
            segmented.enabled = false
            mouseClick(first)
            compare(picked.count, 3)
            segmented.enabled = true
        }

        function test_wider_control_keeps_the_pill_behind_its_segment() {
            segmented.value = "system"
            segmented.width = segmented.implicitWidth + 100
            tryVerify(() => Math.abs(pill().x - (segmented.children[1].x + segmented.selectedItem.x)) < 0.01)
            compare(segmented.children[1].x, 53)
        }
    }
}
