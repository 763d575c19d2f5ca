import QtQuick
import QtTest
import app.vellumtide
import app.vellumtide.testing

// The calls page: how a recent call and a contact read, the dialler's buttons and contact match, and the recent
// calls as the phone's older pages arrive (the list stays where the user scrolled it). The call log and
// contacts are put into the PhoneCall object directly, as its view pass would, times and keys included.
Item {
    id: root

    width: 1040
    height: 700

    CallsPage {
        id: page
        anchors.fill: parent
        active: true
        deviceId: "phone"
        deviceName: "Aster"
    }

    TestCase {
        name: "CallsPage"
        when: windowShown

        function calls(count) {
            const rows = []
            const newest = new Date(2026, 2, 12, 10, 30).getTime()
            // Seven minutes apart from 10:30: the 92nd call is the day before.
            for (let i = 0; i < count; ++i)
                rows.push({ id: "e" + i, number: "+1 555 " + (1000 + i), name: "Caller " + i, photo: "",
                            direction: "incoming", date: newest - i * 7 * 60000, duration: 30, durationText: "30s",
                            time: i <= 90 ? "10:30" : "Yesterday", day: i <= 90 ? "Today" : "Yesterday",
                            dayNumber: i <= 90 ? 2 : 1, hue: 0.5 })
            return rows
        }
        function topIndex(list) { return list.indexAt(0, list.contentY + 1) }

        function test_recentRow_data() {
            return [
                { tag: "missed", entry: { name: "Ann", direction: "missed" }, title: "Ann", label: "Missed", missed: true, named: true },
                { tag: "rejected", entry: { name: "Ann", direction: "rejected" }, title: "Ann", label: "Declined", missed: false, named: true },
                { tag: "outgoing", entry: { name: "Ann", direction: "outgoing" }, title: "Ann", label: "Outgoing", missed: false, named: true },
                { tag: "a direction the page does not know", entry: { name: "Ann", direction: "voicemail" }, title: "Ann", label: "Incoming", missed: false, named: true },
                { tag: "no name", entry: { name: "", direction: "incoming" }, title: "+1 555 0100", label: "Incoming", missed: false, named: false },
                { tag: "a number saved as a name", entry: { name: "+44 20", direction: "incoming" }, title: "+44 20", label: "Incoming", missed: false, named: false },
            ]
        }
        function test_recentRow(data) {
            Fixture.stage(PhoneCall, {
                logStatus: "ready",
                callLog: [Object.assign({ id: "r", number: "+1 555 0100", photo: "", date: Date.now(), duration: 0,
                                          durationText: "", time: "09:15", day: "Today", dayNumber: 1, hue: 0.25 },
                                        data.entry)]
            })
            const list = findChild(page, "recentList")
            tryVerify(() => list.itemAtIndex(0) !== null && list.itemAtIndex(0).entry.direction === data.entry.direction)
            const row = list.itemAtIndex(0)
            compare(row.displayName, data.title)
            compare(row.dirLabel, data.label)
            compare(row.missed, data.missed)
            compare(row.named, data.named)
            compare(row.Accessible.name, data.title + ", " + data.label + ", 09:15")
            Fixture.stage(PhoneCall, { callLog: [] })
        }

        function test_contactDetail_data() {
            return [
                { tag: "three numbers, the first labelled", numbers: [{ number: "555 01", label: "Mobile" }, { number: "555 02" }, { number: "555 03" }],
                  detail: "Mobile · 555 01 · +2 more" },
                { tag: "the first unlabelled", numbers: [{ number: "555 01" }, { number: "555 02", label: "Work" }], detail: "555 01 · +1 more" },
                { tag: "one number", numbers: [{ number: "555 01", label: "Home" }], detail: "Home · 555 01" },
                { tag: "none", numbers: [], detail: "" },
            ]
        }
        function test_contactDetail(data) {
            page.tab = "contacts"
            Fixture.stage(PhoneCall, {
                contactsStatus: "ready",
                contacts: [{ id: "k", name: "Kim", photo: "", starred: false, hue: 0.5, numbers: data.numbers }]
            })
            const list = findChild(page, "contactList")
            tryVerify(() => list.itemAtIndex(0) !== null && list.itemAtIndex(0).contact.numbers.length === data.numbers.length)
            compare(findChild(list.itemAtIndex(0), "contactDetail").text, data.detail)
            Fixture.stage(PhoneCall, { contacts: [] })
            page.tab = "recent"
        }

        // The search box filters the list of the tab shown and is named after it; Escape empties it, and the whole
        // list is back.
        function test_search_data() {
            return [
                { tag: "recent", tab: "recent", name: "Search calls", typed: "caller 1", shown: () => page.shownCalls.length, all: 3 },
                { tag: "contacts", tab: "contacts", name: "Search contacts", typed: "work", shown: () => page.shownContacts.length, all: 2 },
            ]
        }
        function test_search(data) {
            page.tab = data.tab
            Fixture.stage(PhoneCall, {
                logStatus: "ready", contactsStatus: "ready", callLog: calls(3),
                contacts: [{ id: "k", name: "Kim", photo: "", starred: false, hue: 0.5, numbers: [{ number: "555 01", label: "Work" }] },
                           { id: "l", name: "Lee", photo: "", starred: false, hue: 0.5, numbers: [{ number: "555 02" }] }]
            })
            const search = findChild(page, "callsSearch")
            compare(search.Accessible.name, data.name)
            search.forceActiveFocus()
            search.text = data.typed
            compare(data.shown(), 1)
            keyClick(Qt.Key_Escape)
            compare(search.text, "")
            compare(data.shown(), data.all)
            Fixture.stage(PhoneCall, { callLog: [], contacts: [] })
            page.tab = "recent"
        }

        // Call needs a number that is not blank and a phone that can dial now; the match line names the contact
        // whose number has the same last nine digits (its key, as PhoneCall writes it).
        function test_dialler_data() {
            return [
                { tag: "empty", typed: "", canDial: true, call: false, match: "" },
                { tag: "only spaces", typed: "   ", canDial: true, call: false, match: "" },
                { tag: "a labelled number", typed: "+1 (555) 010-0000", canDial: true, call: true, match: "Ann · Mobile" },
                { tag: "an unlabelled number", typed: "5550199", canDial: true, call: true, match: "Bo" },
                { tag: "the phone can't dial", typed: "5550199", canDial: false, call: false, match: "Bo" },
                { tag: "two digits match nothing", typed: "55", canDial: true, call: true, match: "" },
            ]
        }
        function test_dialler(data) {
            Fixture.stage(PhoneCall, {
                contacts: [
                    { id: "a", name: "Ann", photo: "", starred: false, hue: 0.2,
                      numbers: [{ number: "+1 555 010 0000", label: "Mobile", key: "550100000" }] },
                    { id: "b", name: "Bo", photo: "", starred: false, hue: 0.9,
                      numbers: [{ number: "555 0199", label: "", key: "5550199" }] }],
                canDial: data.canDial
            })
            const input = findChild(page, "dialInput")
            input.text = data.typed
            compare(findChild(page, "placeCall").enabled, data.call)
            const match = findChild(page, "dialMatch")
            compare(match.visible, data.match !== "")
            compare(match.text, data.match)
            input.text = ""
            Fixture.stage(PhoneCall, { canDial: false, contacts: [] })
        }

        function test_an_older_page_keeps_the_list_where_it_was_scrolled() {
            Fixture.stage(PhoneCall, { logStatus: "ready", callLog: calls(50) })
            const list = findChild(page, "recentList")
            verify(list !== null)
            tryCompare(list, "count", 50)
            list.positionViewAtIndex(40, ListView.Beginning)
            list.contentY += 20
            const top = topIndex(list)
            const offset = list.contentY - list.itemAtIndex(top).y
            verify(top >= 39, "scrolled down the list: " + top)

            Fixture.stage(PhoneCall, { callLog: calls(100) })
            tryCompare(list, "count", 100)
            compare(topIndex(list), top, "the call at the top stays at the top")
            fuzzyCompare(list.contentY - list.itemAtIndex(top).y, offset, 1)

            // At the top, a refresh leaves it at the top.
            list.positionViewAtBeginning()
            Fixture.stage(PhoneCall, { callLog: calls(101) })
            tryCompare(list, "count", 101)
            compare(topIndex(list), 0)
            Fixture.stage(PhoneCall, { callLog: [] })
        }

        SignalSpy { id: olderAsked; signalName: "olderAsked" }

        function test_the_end_of_the_list_asks_for_an_older_page_once_the_last_one_has_loaded() {
            const list = findChild(page, "recentList")
            olderAsked.target = list
            olderAsked.clear()
            Fixture.stage(PhoneCall, { logStatus: "ready", moreLog: true, loadingOlder: true, callLog: calls(50) })
            tryCompare(list, "count", 50)
            list.positionViewAtEnd()
            verify(list.atYEnd)
            compare(olderAsked.count, 0, "nothing is asked while a page is loading")

            // The page in flight lands with the view still at the end: it asks for the next one.
            Fixture.stage(PhoneCall, { loadingOlder: false, olderAnswered: PhoneCall.olderAnswered + 1 })
            olderAsked.wait()
            compare(olderAsked.count, 1)

            // The phone has no more: reaching the end again asks nothing.
            Fixture.stage(PhoneCall, { moreLog: false })
            list.positionViewAtBeginning()
            list.positionViewAtEnd()
            verify(list.atYEnd)
            Fixture.stage(PhoneCall, { loadingOlder: true })
            Fixture.stage(PhoneCall, { loadingOlder: false, olderAnswered: PhoneCall.olderAnswered + 1 })
            wait(0)
            compare(olderAsked.count, 1)
            Fixture.stage(PhoneCall, { callLog: [] })
        }
    }
}
