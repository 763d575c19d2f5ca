import QtQuick
import QtTest
import app.vellumtide
import app.vellumtide.testing

// The open conversation keeps the reader's place: it starts at the newest message and follows it, a refresh
// leaves the message at the top of the view where it was, and reaching the top asks for the older page once,
// which then arrives above the reader without moving what they were reading.
Item {
    id: root

    width: 1040
    height: 700

    MessagesPage {
        id: page
        anchors.fill: parent
        active: true
    }

    SignalSpy {
        id: asked
        signalName: "olderAsked"
    }

    TestCase {
        name: "MessagesScroll"
        when: windowShown

        readonly property real base: new Date(2026, 2, 12, 10, 0).getTime()
        property var list: null

        // Bubbles of one, two and three lines, so the list's heights are only estimates.
        function rows(from, to) {
            const out = []
            for (let i = from; i < to; ++i) {
                const tail = i % 7 === 0 ? " and a long tail that wraps onto more lines of the bubble, on and on, "
                                           + "for as long as it takes to reach a third line of text in it" : ""
                out.push({ id: "m" + i, body: "Message " + i + tail, date: base + i * 60000, outgoing: i % 3 === 0,
                           status: "", sender: null, images: [], audios: [], attachments: 0, code: null })
            }
            return out
        }
        function thread(id) {
            return { id: id, title: "Ann " + id, addresses: "+1555010" + id, snippet: "", date: base, unread: 0,
                     group: false, photo: "", isChat: false, app: "", appName: "SMS", appIcon: "", canReply: true,
                     lastSender: "", active: true }
        }
        // As the program does: the conversation first, then its messages.
        function open(id, from, to) {
            Fixture.stage(Messages, { thread: id, messages: rows(from, to) })
            tryCompare(list, "count", to - from)
        }
        function refresh(from, to) {
            Fixture.stage(Messages, { messages: rows(from, to) })
            tryCompare(list, "count", to - from)
        }
        // How far the bottom of the content is below the bottom of the view.
        function belowEnd() {
            return list.originY + list.contentHeight + list.bottomMargin - list.contentY - list.height
        }
        function rowOf(id) {
            for (let i = 0; i < list.count; ++i) {
                if (page.messages[i].id === id)
                    return i
            }
            return -1
        }
        // Where the bubble of `id` starts, measured from the top of the view.
        function placeOf(id) {
            const item = list.itemAtIndex(rowOf(id))
            return item ? item.y - list.contentY : NaN
        }
        // The first bubble that shows at the top of the view.
        function topId() {
            for (let i = 0; i < list.count; ++i) {
                const item = list.itemAtIndex(i)
                if (item && item.y + item.height > list.contentY)
                    return page.messages[i].id
            }
            return ""
        }
        // The reader scrolls and lets go at `contentY`.
        function stopAt(contentY) {
            list.movementStarted()
            list.contentY = contentY
            list.movementEnded()
        }
        // A long way up goes four notches to a turn, as a fast turn of the wheel arrives: each turn waits out
        // its flick, and a notch at a time made the long scrolls most of this file's run.
        readonly property int fastTurn: 480
        // The list's own flick speed and braking, put back after every climb.
        property real flickSpeed: 0
        property real flickBraking: 0

        function wheelUntil(done, notch) {
            for (let i = 0; i < 200 && !done(); ++i) {
                mouseWheel(list, list.width / 2, list.height / 2, 0, notch)
                tryVerify(() => !list.moving, 5000)
            }
            verify(done(), "the wheel did not get there")
        }
        // The long climbs to the top: every turn's flick runs twice as fast and brakes four times as hard, so
        // it covers the same distance (speed squared over braking) in half the time; the turns, and the places
        // each one passes, stay as they were. (Four times as fast left a flick still moving after five seconds
        // on two loaded cores.)
        function climbUntil(done) {
            list.maximumFlickVelocity = 2 * flickSpeed
            list.flickDeceleration = 4 * flickBraking
            wheelUntil(done, fastTurn)
            restoreFlick()
        }
        function restoreFlick() {
            list.maximumFlickVelocity = flickSpeed
            list.flickDeceleration = flickBraking
        }

        function init() {
            Fixture.stage(Messages, { status: "ready", threads: [thread("t1"), thread("t2")] })
            list = findChild(page, "messageList")
            verify(list)
            if (flickSpeed === 0) {
                flickSpeed = list.maximumFlickVelocity
                flickBraking = list.flickDeceleration
            }
            asked.target = list
            asked.clear()
        }
        function cleanup() {
            restoreFlick()
            Fixture.stage(Messages, {
                more: false, loadingOlder: false, thread: "", messages: [], threads: [], status: "idle"
            })
        }

        function test_a_short_conversation_sits_above_the_composer() {
            open("t1", 0, 3)
            const last = list.itemAtIndex(2)
            tryVerify(() => Math.abs(list.contentY + list.height - (last.y + last.height) - 8) < 0.5, 5000,
                      "8 pixels under the last bubble: " + (list.contentY + list.height - (last.y + last.height))
                      + " top margin " + list.topMargin + " content " + list.contentHeight + " of " + list.height
                      + " at " + list.contentY + " origin " + list.originY)
            tryVerify(() => Math.abs(list.topMargin - (list.height - list.contentHeight - 8)) < 0.5, 5000,
                      "the rest of the height above: " + list.topMargin + " with " + list.contentHeight + " of "
                      + list.height)
            verify(list.topMargin >= 16)
            compare(list.headerItem.height, 0)
        }

        function test_a_conversation_opens_at_its_newest_message_and_follows_it() {
            open("t1", 0, 200)
            tryVerify(() => Math.abs(belowEnd()) < 0.5, 5000, "at the newest message")
            // The composer grows: the view gets shorter and the newest message stays in view.
            const height = list.height
            findChild(page, "composerInput").text = "one\ntwo\nthree\nfour"
            tryVerify(() => list.height < height)
            tryVerify(() => Math.abs(belowEnd()) < 0.5, 5000, "still at the newest message")
            findChild(page, "composerInput").text = ""

            // Read further up, then open another conversation: it starts at its own newest message.
            stopAt(list.contentY - 400)
            compare(list.followLatest, false)
            open("t2", 0, 150)
            tryVerify(() => Math.abs(belowEnd()) < 0.5, 5000, "the other conversation at its newest")
            compare(list.followLatest, true)
        }

        function test_a_refresh_keeps_the_place_or_the_end_data() {
            return [
                { tag: "5 pixels above the end follows", above: 5, follows: true },
                { tag: "8 pixels above the end follows", above: 8, follows: true },
                { tag: "9 pixels above the end stays", above: 9, follows: false },
                { tag: "far above the end stays", above: 1500, follows: false },
            ]
        }
        function test_a_refresh_keeps_the_place_or_the_end(data) {
            open("t1", 0, 200)
            tryVerify(() => Math.abs(belowEnd()) < 0.5, 5000, "at the newest message: " + belowEnd())
            stopAt(list.contentY - data.above)
            compare(list.followLatest, data.follows)
            const id = topId()
            const at = placeOf(id)

            // A new message comes in at the bottom.
            refresh(0, 201)
            if (data.follows) {
                tryVerify(() => Math.abs(belowEnd()) < 0.5, 5000, "the new message is in view")
            } else {
                tryVerify(() => Math.abs(placeOf(id) - at) < 0.5, 5000, id + " moved from " + at + " to " + placeOf(id))
                verify(belowEnd() > 8)
            }
        }

        function test_the_top_of_the_view_in_a_gap_keeps_the_bubble_below() {
            open("t1", 0, 200)
            list.positionViewAtIndex(120, ListView.Beginning)
            const item = list.itemAtIndex(120)
            stopAt(item.y - 3)
            compare(list.keptId, "m120")
            fuzzyCompare(list.keptOffset, -3, 0.01)
            refresh(0, 201)
            tryVerify(() => Math.abs(placeOf("m120") - 3) < 0.5, 5000, "m120 at " + placeOf("m120"))
        }

        function test_reaching_the_top_asks_once_and_the_older_page_comes_in_above() {
            Fixture.stage(Messages, { more: true })
            open("t1", 100, 200)
            tryVerify(() => Math.abs(belowEnd()) < 0.5, 5000, "at the newest message: " + belowEnd())
            compare(asked.count, 0, "opening at the end asks for nothing")

            climbUntil(() => list.atYBeginning)
            compare(asked.count, 1)
            compare(list.followLatest, false)

            // While the page is on its way: a spinner above the first bubble, and coming back to the top asks
            // for nothing more.
            Fixture.stage(Messages, { loadingOlder: true })
            tryCompare(list.headerItem, "height", 40)
            wheelUntil(() => !list.atYBeginning, -120)
            wheelUntil(() => list.atYBeginning, 120)
            compare(asked.count, 1)

            const id = topId()
            const at = placeOf(id)
            refresh(0, 200)
            Fixture.stage(Messages, { loadingOlder: false, olderAnswered: Messages.olderAnswered + 1 })
            tryVerify(() => Math.abs(placeOf(id) - at) < 0.5, 5000, id + " moved from " + at + " to " + placeOf(id))
            verify(!list.atYBeginning)
            compare(asked.count, 1)

            // Reaching the top again asks for the next page.
            climbUntil(() => list.atYBeginning)
            compare(asked.count, 2)
        }

        // The reader reaches the top while an earlier page is still on its way, and waits there: the top flag
        // does not change again, so the end of that load is what asks for the next page.
        function test_a_reader_waiting_at_the_top_asks_once_the_page_on_its_way_has_loaded() {
            Fixture.stage(Messages, { more: true })
            open("t1", 100, 200)
            tryVerify(() => Math.abs(belowEnd()) < 0.5, 5000, "at the newest message: " + belowEnd())
            Fixture.stage(Messages, { loadingOlder: true })
            climbUntil(() => list.atYBeginning)
            compare(asked.count, 0, "nothing is asked while a page is loading")
            Fixture.stage(Messages, { loadingOlder: false, olderAnswered: Messages.olderAnswered + 1 })
            asked.wait()
            compare(asked.count, 1)
            compare(list.followLatest, false)
        }

        // A turn of the wheel straight after the conversation opened goes where it went: the newest message
        // laid out just before it does not pull the view back down.
        function test_a_turn_of_the_wheel_just_after_opening_stays_where_it_went() {
            open("t1", 0, 200)
            tryVerify(() => Math.abs(belowEnd()) < 0.5, 5000, "at the newest message: " + belowEnd())
            mouseWheel(list, list.width / 2, list.height / 2, 0, fastTurn)
            tryVerify(() => !list.moving, 5000)
            verify(belowEnd() > 8, "pulled back to the end: " + belowEnd())
            compare(list.followLatest, false)
        }

        // The reader turns the wheel up and sends a reply while the view still coasts: the reply comes into
        // view when the phone's list brings it, wherever the coast was going.
        function test_a_reply_sent_while_the_view_coasts_brings_the_view_to_it() {
            open("t1", 0, 200)
            tryVerify(() => Math.abs(belowEnd()) < 0.5, 5000, "at the newest message: " + belowEnd())
            mouseWheel(list, list.width / 2, list.height / 2, 0, fastTurn)
            verify(list.moving, "the view coasts")
            const input = findChild(page, "composerInput")
            input.forceActiveFocus()
            input.text = "On my way"
            keyClick(Qt.Key_Return)
            compare(input.text, "", "the reply went")
            tryVerify(() => !list.moving, 5000)
            refresh(0, 201)
            tryVerify(() => Math.abs(belowEnd()) < 0.5, 5000, "the reply is in view: " + belowEnd())
            compare(list.followLatest, true)
        }

        function test_a_new_list_without_the_kept_message_shows_its_top_and_asks_for_nothing() {
            Fixture.stage(Messages, { more: true })
            open("t1", 100, 200)
            list.positionViewAtIndex(50, ListView.Beginning)
            stopAt(list.contentY + 2)
            compare(list.followLatest, false)
            verify(list.keptId !== "")
            refresh(300, 400)
            tryVerify(() => list.atYBeginning)
            fuzzyCompare(placeOf("m300"), list.topMargin, 0.5)
            // Re-checks at the top run from the event loop: let them run before counting.
            wait(0)
            compare(asked.count, 0)
        }
    }
}
