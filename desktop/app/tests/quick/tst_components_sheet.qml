import QtQuick
import QtTest
import app.vellumtide
import app.vellumtide.testing

// The modal sheet: the ways it is dismissed and which of them count as the user's, Escape owned by the
// sheet opened last, input kept from what lies beneath, the card's size and scrolling, and an owner's
// binding that a dismissal replaces.
Item {
    id: root

    width: 800
    height: 600

    property int behindClicks: 0
    property int behindWheels: 0
    property bool wanted: false

    // What lies under the sheets: a page that counts the clicks reaching it.
    MouseArea {
        anchors.fill: parent
        onClicked: root.behindClicks++
        onWheel: wheel => root.behindWheels++
    }

    Sheet {
        id: first
        Rectangle { width: 200; height: 300; color: "transparent" }
    }
    Sheet {
        id: second
        cardWidth: 300
        Rectangle { width: 100; height: 100; color: "transparent" }
    }
    Sheet {
        id: bound
        opened: root.wanted
        Item { width: 100; height: 100 }
    }
    Item {
        id: area

        Sheet {
            id: sized
            Rectangle { id: sizedContent; width: 10; height: 300; color: "transparent" }
        }
    }

    Component {
        id: openFromTheStart
        Sheet {
            opened: true
            Item { width: 100; height: 100 }
        }
    }

    SignalSpy { id: firstDismissed; target: first; signalName: "dismissed" }
    SignalSpy { id: firstOpenedChanged; target: first; signalName: "openedChanged" }
    SignalSpy { id: secondDismissed; target: second; signalName: "dismissed" }

    TestCase {
        name: "Sheet"
        when: windowShown

        function init() {
            Fixture.setReduceMotion(Appearance, true)
            for (const s of [first, second, bound, sized]) {
                s.dismissable = true
                s.close()
            }
            root.wanted = false
            bound.opened = Qt.binding(() => root.wanted)
            tryVerify(() => !first.visible && !second.visible && !bound.visible && !sized.visible)
            root.behindClicks = 0
            firstDismissed.clear()
            firstOpenedChanged.clear()
            secondDismissed.clear()
        }

        function card(sheet) {
            return findChild(sheet, "sheetCard")
        }

        // Each way of closing: whether the sheet closes, whether that was the user's dismissal, and that
        // nothing under the sheet is clicked.
        function test_dismissal_data() {
            return [
                { tag: "Escape", act: "escape", dismissable: true, closes: true, dismissed: 1 },
                { tag: "Escape, not dismissable", act: "escape", dismissable: false, closes: false, dismissed: 0 },
                { tag: "scrim tap 1 px left of the card", act: "tap", point: "leftOutside", dismissable: true, closes: true, dismissed: 1 },
                { tag: "scrim tap 1 px below the card", act: "tap", point: "belowOutside", dismissable: true, closes: true, dismissed: 1 },
                { tag: "scrim tap in the corner", act: "tap", point: "corner", dismissable: true, closes: true, dismissed: 1 },
                { tag: "tap on the card's left border", act: "tap", point: "leftEdge", dismissable: true, closes: false, dismissed: 0 },
                { tag: "tap on the card's bottom border", act: "tap", point: "bottomEdge", dismissable: true, closes: false, dismissed: 0 },
                { tag: "tap inside the card", act: "tap", point: "inside", dismissable: true, closes: false, dismissed: 0 },
                { tag: "scrim tap outside, not dismissable", act: "tap", point: "leftOutside", dismissable: false, closes: false, dismissed: 0 },
                { tag: "close() from code", act: "close", dismissable: true, closes: true, dismissed: 0 },
                { tag: "opened set false by the owner", act: "assign", dismissable: true, closes: true, dismissed: 0 }
            ]
        }

        function test_dismissal(row) {
            first.dismissable = row.dismissable
            first.open()
            verify(first.visible)
            verify(first.activeFocus)
            const c = card(first)
            if (row.act === "escape") {
                keyClick(Qt.Key_Escape)
            } else if (row.act === "tap") {
                const midX = c.x + c.width / 2
                const midY = c.y + c.height / 2
                const points = {
                    leftOutside: [c.x - 1, midY], belowOutside: [midX, c.y + c.height + 1], corner: [5, 5],
                    leftEdge: [c.x, midY], bottomEdge: [midX, c.y + c.height], inside: [c.x + 20, midY]
                }
                const x = points[row.point][0]
                const y = points[row.point][1]
                mouseClick(root, x, y)
            } else if (row.act === "close") {
                first.close()
            } else {
                first.opened = false
            }
            compare(first.opened, !row.closes)
            compare(firstDismissed.count, row.dismissed)
            compare(firstOpenedChanged.count, row.closes ? 2 : 1)
            compare(root.behindClicks, 0)
        }

        // Nothing beneath an open sheet is clicked or scrolled, on the scrim or on the card.
        function test_input_stops_at_the_sheet() {
            first.dismissable = false
            first.open()
            const c = card(first)
            root.behindWheels = 0
            mouseWheel(root, 5, 5, 0, -120)
            mouseWheel(root, c.x + 20, c.y + 20, 0, -120)
            mouseClick(root, c.x + 20, c.y + 20)
            mouseClick(root, 5, 5)
            compare(root.behindWheels, 0)
            compare(root.behindClicks, 0)
            first.close()
            tryCompare(first, "visible", false)
            mouseWheel(root, 5, 5, 0, -120)
            mouseClick(root, 5, 5)
            compare(root.behindWheels, 1)
            compare(root.behindClicks, 1)
        }

        function test_dismissed_comes_after_opened_changed() {
            let openedWhenDismissed = null
            const probe = () => { openedWhenDismissed = first.opened }
            first.dismissed.connect(probe)
            first.open()
            keyClick(Qt.Key_Escape)
            first.dismissed.disconnect(probe)
            compare(openedWhenDismissed, false)
        }

        // Two open sheets: each Escape closes the one opened last, whichever is declared later.
        function test_escape_closes_the_sheet_opened_last_data() {
            return [
                { tag: "later-declared opened last", order: ["first", "second"] },
                { tag: "earlier-declared opened last", order: ["second", "first"] }
            ]
        }

        function test_escape_closes_the_sheet_opened_last(row) {
            const sheets = { first: first, second: second }
            const spies = { first: firstDismissed, second: secondDismissed }
            sheets[row.order[0]].open()
            sheets[row.order[1]].open()
            verify(sheets[row.order[1]].z > sheets[row.order[0]].z)
            keyClick(Qt.Key_Escape)
            compare(sheets[row.order[1]].opened, false)
            compare(sheets[row.order[0]].opened, true)
            compare(spies[row.order[1]].count, 1)
            compare(spies[row.order[0]].count, 0)
            keyClick(Qt.Key_Escape)
            compare(sheets[row.order[0]].opened, false)
            compare(spies[row.order[0]].count, 1)
            compare(spies[row.order[1]].count, 1)
        }

        function test_closed_sheet_keeps_drawing_until_the_fade_ends() {
            first.open()
            tryCompare(findChild(first, "sheetCard"), "opacity", 1)
            first.close()
            verify(first.visible)
            tryCompare(first, "visible", false)
        }

        // Created open: shown at once at full opacity and scale, and it owns Escape like one opened later.
        function test_created_open_shows_without_animating() {
            Fixture.setReduceMotion(Appearance, false)
            const sheet = createTemporaryObject(openFromTheStart, area)
            area.width = 800
            area.height = 600
            const c = card(sheet)
            compare(c.opacity, 1)
            compare(c.scale, 1)
            verify(sheet.visible)
            verify(sheet.topMost)
            keyClick(Qt.Key_Escape)
            compare(sheet.opened, false)
            Fixture.setReduceMotion(Appearance, true)
        }

        function test_reduced_motion_keeps_the_scale() {
            first.open()
            compare(card(first).scale, 1)
            first.close()
            compare(card(first).scale, 1)
        }

        // Card size by area and content: width min(cardWidth, w - 48), height min(content + 48, h - 48);
        // content taller than the card scrolls and stops at both ends.
        function test_card_size_data() {
            return [
                { tag: "narrow area", w: 400, h: 800, content: 300, cw: 352, ch: 348, scrolls: false },
                { tag: "wide area", w: 1000, h: 800, content: 300, cw: 460, ch: 348, scrolls: false },
                { tag: "short area", w: 1000, h: 500, content: 600, cw: 460, ch: 452, scrolls: true }
            ]
        }

        function test_card_size(row) {
            area.width = row.w
            area.height = row.h
            sizedContent.height = row.content
            sized.open()
            const c = card(sized)
            compare(c.width, row.cw)
            compare(c.height, row.ch)
            const flick = findChild(sized, "sheetFlick")
            compare(flick.interactive, row.scrolls)
            compare(flick.boundsBehavior, Flickable.StopAtBounds)
            flick.flick(0, -4000)
            tryCompare(flick, "moving", false)
            compare(flick.contentY, Math.max(0, row.content - flick.height))
            flick.flick(0, 4000)
            tryCompare(flick, "moving", false)
            compare(flick.contentY, 0)
        }

        function test_dismissal_replaces_an_owner_binding() {
            root.wanted = true
            verify(bound.opened)
            bound.forceActiveFocus()
            keyClick(Qt.Key_Escape)
            verify(!bound.opened)
            root.wanted = false
            root.wanted = true
            verify(!bound.opened)
            bound.open()
            verify(bound.opened)
        }
    }
}
