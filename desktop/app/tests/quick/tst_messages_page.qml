import QtQuick
import QtTest
import app.vellumtide

// The messages page's formatting of people and times (contact hues, day separators, list-row times), and
// what it shows with no phone: the times are fixed against a fixed "now" in the machine's time zone.
Item {
    id: root

    width: 1040
    height: 700

    MessagesPage {
        id: page
        anchors.fill: parent
        active: true
    }

    TestCase {
        name: "MessagesPage"
        when: windowShown

        // Thursday 12 March 2026, 10:30 local time.
        readonly property var now: new Date(2026, 2, 12, 10, 30)

        function at(y, m, d, h, min) { return new Date(y, m, d, h, min).getTime() }

        function test_hue_data() {
            return [
                { tag: "empty", name: "", hue: 0 },
                { tag: "A", name: "A", hue: 65 / 360 },
                { tag: "Bo", name: "Bo", hue: 357 / 360 },
                { tag: "Anna", name: "Anna", hue: 112 / 360 },
                { tag: "anna", name: "anna", hue: 144 / 360 },
            ]
        }
        function test_hue(data) {
            compare(page.hueOf(data.name), data.hue)
        }

        function test_dayLabel_data() {
            const locale = Qt.locale()
            return [
                { tag: "midnight today", ms: at(2026, 2, 12, 0, 0), want: "Today" },
                { tag: "late yesterday", ms: at(2026, 2, 11, 23, 59), want: "Yesterday" },
                { tag: "earlier this year", ms: at(2026, 0, 5, 9, 0),
                  want: new Date(2026, 0, 5).toLocaleDateString(locale, page.yearless(locale.dateFormat(Locale.LongFormat))) },
                { tag: "another year", ms: at(2025, 11, 30, 9, 0),
                  want: new Date(2025, 11, 30).toLocaleDateString(locale, Locale.LongFormat) },
            ]
        }
        function test_dayLabel(data) {
            compare(page.dayLabel(data.ms, now.getTime()), data.want)
        }

        function test_yearless_data() {
            return [
                { tag: "us", pattern: "dddd, MMMM d, yyyy", want: "dddd, MMMM d" },
                { tag: "eu", pattern: "dddd d MMMM yyyy", want: "dddd d MMMM" },
                { tag: "year first", pattern: "yyyy MMMM d, dddd", want: "MMMM d, dddd" },
                { tag: "cjk", pattern: "yyyy年M月d日dddd", want: "M月d日dddd" },
                { tag: "cjk quoted", pattern: "yyyy'年'M'月'd'日'", want: "M'月'd'日'" },
                { tag: "two letters", pattern: "d MMM yy", want: "d MMM yy" },
            ]
        }
        function test_yearless(data) {
            compare(page.yearless(data.pattern), data.want)
        }

        function test_dayLabel_newYear() {
            const firstOfJanuary = new Date(2027, 0, 1, 8, 0).getTime()
            compare(page.dayLabel(at(2026, 11, 31, 22, 0), firstOfJanuary), "Yesterday")
            verify(page.dayLabel(at(2026, 11, 30, 22, 0), firstOfJanuary).indexOf("2026") >= 0)
        }

        function test_shortTime_data() {
            const locale = Qt.locale()
            const sixDays = 6 * 24 * 3600 * 1000
            return [
                { tag: "today", ms: at(2026, 2, 12, 8, 5),
                  want: new Date(2026, 2, 12, 8, 5).toLocaleTimeString(locale, Locale.ShortFormat) },
                { tag: "yesterday", ms: at(2026, 2, 11, 8, 5), want: "Yesterday" },
                { tag: "five days 23 hours", ms: now.getTime() - sixDays + 3600 * 1000,
                  want: new Date(now.getTime() - sixDays + 3600 * 1000).toLocaleDateString(locale, "ddd") },
                { tag: "six days and a millisecond", ms: now.getTime() - sixDays - 1,
                  want: new Date(now.getTime() - sixDays - 1).toLocaleDateString(locale, Locale.ShortFormat) },
                { tag: "later but not today", ms: at(2026, 2, 14, 9, 0),
                  want: new Date(2026, 2, 14).toLocaleDateString(locale, "ddd") },
            ]
        }
        function test_shortTime(data) {
            compare(page.shortTime(data.ms, now.getTime()), data.want)
        }

        function test_noPhone() {
            const title = findChild(page, "unavailableTitle")
            verify(title)
            compare(title.text, "Text from your PC")
            verify(title.visible)
        }
    }
}
