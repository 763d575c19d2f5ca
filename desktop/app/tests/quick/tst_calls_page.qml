import QtQuick
import QtTest
import app.vellumtide

// The calls page's recent calls as the phone's older pages arrive: the list stays where the user scrolled it.
// The call log is written into the PhoneCall object directly, as its view pass would.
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
            for (let i = 0; i < count; ++i)
                rows.push({ id: "e" + i, number: "+1 555 " + (1000 + i), name: "Caller " + i, photo: "",
                            direction: "incoming", date: newest - i * 7 * 60000, duration: 30 })
            return JSON.stringify(rows)
        }
        function topIndex(list) { return list.indexAt(0, list.contentY + 1) }

        function test_an_older_page_keeps_the_list_where_it_was_scrolled() {
            PhoneCall.logStatus = "ready"
            PhoneCall.callLog = calls(50)
            const list = findChild(page, "recentList")
            verify(list !== null)
            tryCompare(list, "count", 50)
            list.positionViewAtIndex(40, ListView.Beginning)
            list.contentY += 20
            const top = topIndex(list)
            const offset = list.contentY - list.itemAtIndex(top).y
            verify(top >= 39, "scrolled down the list: " + top)

            PhoneCall.callLog = calls(100)
            tryCompare(list, "count", 100)
            compare(topIndex(list), top, "the call at the top stays at the top")
            fuzzyCompare(list.contentY - list.itemAtIndex(top).y, offset, 1)

            // At the top, a refresh leaves it at the top.
            list.positionViewAtBeginning()
            PhoneCall.callLog = calls(101)
            tryCompare(list, "count", 101)
            compare(topIndex(list), 0)
            PhoneCall.callLog = "[]"
        }
    }
}
