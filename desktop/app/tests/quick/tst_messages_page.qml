import QtQuick
import QtTest
import app.vellumtide
import app.vellumtide.testing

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

    Component {
        id: bubbleComponent
        Bubble {
            host: page
        }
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

        function repeat(text, times) {
            let out = ""
            for (let i = 0; i < times; ++i)
                out += text
            return out
        }

        function test_smsCount_data() {
            return [
                { tag: "empty", text: "", count: 1 },
                { tag: "160 basic", text: repeat("a", 160), count: 1 },
                { tag: "161 basic", text: repeat("a", 161), count: 2 },
                { tag: "306 basic", text: repeat("a", 306), count: 2 },
                { tag: "307 basic", text: repeat("a", 307), count: 3 },
                { tag: "euro and brackets stay basic", text: repeat("€[]", 53) + "a", count: 1 },
                { tag: "accents of the basic alphabet", text: repeat("éÑüΔß", 32), count: 1 },
                { tag: "line breaks are basic", text: repeat("a\r\n", 53) + "a", count: 1 },
                { tag: "70 other", text: repeat("ç", 70), count: 1 },
                { tag: "71 other", text: repeat("ç", 71), count: 2 },
                { tag: "134 other", text: repeat("ç", 134), count: 2 },
                { tag: "135 other", text: repeat("ç", 135), count: 3 },
                { tag: "one tab makes it other", text: repeat("a", 70) + "\t", count: 2 },
                { tag: "an emoji counts two", text: repeat("a", 69) + "😀", count: 2 },
            ]
        }
        function test_smsCount(data) {
            compare(page.smsCount(data.text), data.count)
        }

        function test_links_data() {
            return [
                { tag: "none", text: "See you at 6", links: [] },
                { tag: "full stop after", text: "Look: https://example.com/a.", links: ["https://example.com/a"] },
                { tag: "in brackets with a comma", text: "(http://example.org/x?y=1&z=2), ok", links: ["http://example.org/x?y=1&z=2"] },
                { tag: "quote after", text: "\"https://a.io/p\"", links: ["https://a.io/p"] },
                { tag: "two", text: "https://a.io and https://b.io!", links: ["https://a.io", "https://b.io"] },
                { tag: "one character is too short", text: "http://x", links: [] },
                { tag: "two characters", text: "http://xy", links: ["http://xy"] },
                { tag: "glued to a word", text: "xhttps://a.io", links: [] },
                { tag: "ends before a tag", text: "https://a.io/p<b>", links: ["https://a.io/p"] },
                { tag: "other schemes", text: "ftp://a.io javascript:alert(1)", links: [] },
                { tag: "three at most", text: "https://a.io https://b.io https://c.io https://d.io",
                  links: ["https://a.io", "https://b.io", "https://c.io"] },
            ]
        }
        function test_links(data) {
            compare(JSON.stringify(page.links(data.text)), JSON.stringify(data.links))
        }

        function test_linkLabel_data() {
            return [
                { tag: "short", url: "https://www.example.com/a", label: "example.com/a" },
                { tag: "long path", url: "https://example.com/" + repeat("p", 40), label: "example.com/…" },
                { tag: "long host", url: "http://" + repeat("h", 40) + ".io", label: repeat("h", 31) + "…" },
            ]
        }
        function test_linkLabel(data) {
            compare(page.linkLabel(data.url), data.label)
        }

        readonly property var people: [
            { name: "Ann Example", photo: "", numbers: [
                { number: "+1 555-010-0000", label: "Mobile" },
                { number: "+1 555 010 1111", label: "Work" },
                { number: "+44 20 7946 0000", label: "" } ] },
            { name: "Bo Builder", numbers: [ { number: "555 0199" } ] },
            { name: "Cy Nonumber" },
            { name: "Dee", photo: "file:///p/dee.png", numbers: [
                { number: "555 0001", label: "Mobile" }, { number: "555 0002", label: "Home" },
                { number: "555 0003", label: "Work" }, { number: "555 0004", label: "Other" } ] },
        ]
        function numbers(matches) {
            return matches.map(m => m.number).join(" | ")
        }

        function test_matchRecipients_data() {
            return [
                { tag: "blank", typed: "   ", want: "" },
                { tag: "part of a name in any case", typed: " aNN ", want: "+1 555-010-0000 | +1 555 010 1111 | +44 20 7946 0000" },
                { tag: "a label", typed: "work", want: "+1 555 010 1111 | 555 0003" },
                { tag: "digits standing together", typed: "010", want: "+1 555-010-0000 | +1 555 010 1111" },
                { tag: "digits without the punctuation", typed: "5550100000", want: "" },
                { tag: "at most six, in contact and number order", typed: "555",
                  want: "+1 555-010-0000 | +1 555 010 1111 | 555 0199 | 555 0001 | 555 0002 | 555 0003" },
                { tag: "the number chosen is not offered again", typed: "555 0199", want: "" },
                { tag: "nothing matches", typed: "Zed", want: "" },
            ]
        }
        function test_matchRecipients(data) {
            compare(numbers(page.matchRecipients(people, data.typed)), data.want)
        }

        function test_matchRecipients_record() {
            const found = page.matchRecipients(people, "dee")
            compare(found.length, 4)
            compare(JSON.stringify(found[0]), JSON.stringify({ name: "Dee", number: "555 0001", label: "Mobile", photo: "file:///p/dee.png" }))
            compare(page.matchRecipients(people, "bo")[0].label, "")
            compare(page.matchRecipients(people, "bo")[0].photo, "")
        }

        // "To" with a name typed: Tab goes through the suggestions, Space takes one and moves on to the text.
        function test_tabReachesTheSuggestions() {
            Fixture.stage(PhoneCall, { contacts: people })
            page.deviceId = "not-a-device"
            Fixture.stage(Messages, { status: "ready" })
            verify(page.listShown)
            page.startNew()
            const to = findChild(page, "toField")
            verify(to.activeFocus)
            keyClick(Qt.Key_A)
            keyClick(Qt.Key_N)
            tryCompare(page.recipientMatches, "length", 3)
            keyClick(Qt.Key_Tab)
            compare(root.Window.activeFocusItem.objectName, "suggestion0")
            keyClick(Qt.Key_Tab)
            compare(root.Window.activeFocusItem.objectName, "suggestion1")
            keyClick(Qt.Key_Space)
            compare(to.text, "+1 555 010 1111")
            compare(findChild(page, "composerInput").activeFocus, true)
            page.closeChat()
            Fixture.stage(PhoneCall, { contacts: [] })
            Fixture.stage(Messages, { status: "idle" })
            page.deviceId = ""
        }

        function message(fields) {
            return Object.assign({ id: "m", body: "", date: at(2026, 2, 12, 10, 0), outgoing: false, status: "",
                                   sender: null, images: [], audios: [], attachments: 0, code: null }, fields)
        }
        function bubble(width, fields, previous) {
            const b = createTemporaryObject(bubbleComponent, root, { width: width, message: message(fields),
                                                                     previous: previous === undefined ? null : message(previous) })
            verify(b)
            return b
        }

        function test_bubble_maxWidth_data() {
            return [ { tag: "a list 500 wide", width: 500, max: 360 }, { tag: "a list 1000 wide", width: 1000, max: 520 } ]
        }
        function test_bubble_maxWidth(data) {
            compare(bubble(data.width, { body: "hi" }).maxWidth, data.max)
        }

        function test_bubble_rows_data() {
            return [
                { tag: "first message", fields: {}, previous: undefined, newDay: true, showSender: false },
                { tag: "23:55 then 00:02", fields: { date: at(2026, 2, 12, 0, 2) }, previous: { date: at(2026, 2, 11, 23, 55) },
                  newDay: true, showSender: false },
                { tag: "a minute apart", fields: { date: at(2026, 2, 12, 10, 1) }, previous: { date: at(2026, 2, 12, 10, 0) },
                  newDay: false, showSender: false },
                { tag: "same sender again", fields: { sender: "Ann" }, previous: { sender: "Ann" }, newDay: false, showSender: false },
                { tag: "another sender", fields: { sender: "Bo" }, previous: { sender: "Ann" }, newDay: false, showSender: true },
                { tag: "same sender after a new day", fields: { sender: "Ann" },
                  previous: { sender: "Ann", date: at(2026, 2, 11, 9, 0) }, newDay: true, showSender: true },
            ]
        }
        function test_bubble_rows(data) {
            const b = bubble(800, data.fields, data.previous)
            compare(b.newDay, data.newDay)
            compare(b.showSender, data.showSender)
        }

        // Pictures not saved yet: 140-high tiles with spinners, min(260, maxWidth) wide, that Tab passes by.
        function test_bubble_picturesWhileLoading() {
            const b = bubble(300, { images: ["", ""] })
            const tiles = findChildrenNamed(b, "bubbleImage")
            compare(tiles.length, 2)
            for (const t of tiles) {
                compare(t.width, 216)
                compare(t.height, 140)
                compare(t.activeFocusOnTab, false)
            }
            const box = findChild(b, "bubbleBox")
            compare(box.width, Math.max(216, b.textWidth) + 28)
            compare(box.height, 280)
        }

        function test_bubble_meta_data() {
            return [
                { tag: "pending", status: "pending", text: "Sending…", error: false },
                { tag: "failed", status: "failed", text: "Not sent", error: true },
                { tag: "what the phone says", status: "sent", text: new Date(at(2026, 2, 12, 10, 0)).toLocaleTimeString(Qt.locale(), Locale.ShortFormat), error: false },
            ]
        }
        function test_bubble_meta(data) {
            const meta = findChild(bubble(800, { body: "hi", outgoing: true, status: data.status }), "bubbleMeta")
            compare(meta.text, data.text)
            compare(Qt.colorEqual(meta.color, Theme.error), data.error)
        }

        // A text the phone refused: Tab goes from its copy button on to its Retry, and Shift+Tab back.
        function test_bubble_retryIsReachedWithTab() {
            const b = bubble(800, { body: "hi", outgoing: true, status: "failed" })
            const copy = findChild(b, "copyTextButton")
            copy.forceActiveFocus()
            keyClick(Qt.Key_Tab)
            compare(root.Window.activeFocusItem, findChild(b, "retryButton"))
            keyClick(Qt.Key_Backtab)
            compare(root.Window.activeFocusItem, copy)
        }

        // A picture still downloading has no URL and opens nothing; one that fails to load leaves a 320-high box.
        function test_previewSheet() {
            const sheet = findChild(page, "msgImagePreviewSheet")
            page.openImagePreview("")
            compare(sheet.opened, false)
            page.openImagePreview("file:///nowhere/missing.png")
            compare(sheet.opened, true)
            compare(sheet.imageUrl, "file:///nowhere/missing.png")
            tryCompare(findChild(sheet, "previewImage"), "status", Image.Error)
            compare(findChild(sheet, "previewBox").height, 320)
            keyClick(Qt.Key_Escape)
            compare(sheet.opened, false)
            compare(sheet.imageUrl, "file:///nowhere/missing.png")
        }

        function findChildrenNamed(item, name) {
            let found = item.objectName === name ? [item] : []
            for (let i = 0; i < item.children.length; ++i)
                found = found.concat(findChildrenNamed(item.children[i], name))
            return found
        }

        function conversation(fields) {
            return Object.assign({ id: "t", title: "Anna", addresses: "", snippet: "hi", date: at(2026, 2, 12, 10, 0),
                                   unread: 0, group: false, photo: "", isChat: false, app: "", appName: "SMS",
                                   appIcon: "", canReply: true, lastSender: "", active: true }, fields)
        }

        function test_threadFace_data() {
            return [
                { tag: "a name", fields: { title: "Anna" }, name: "Anna", icon: "", hue: 112 / 360 },
                { tag: "a name with digits later", fields: { title: "Bo 2" }, name: "Bo 2", icon: "", hue: page.hueOf("Bo 2") },
                { tag: "a name starting with a dash", fields: { title: "-Ann-" }, name: "-Ann-", icon: "", hue: page.hueOf("-Ann-") },
                { tag: "plus", fields: { title: "+1 555 0100" }, name: "", icon: Icons.person, hue: -1 },
                { tag: "bracket", fields: { title: "(555) 0100" }, name: "", icon: Icons.person, hue: -1 },
                { tag: "hash", fields: { title: "#31#" }, name: "", icon: Icons.person, hue: -1 },
                { tag: "asterisk", fields: { title: "*86" }, name: "", icon: Icons.person, hue: -1 },
                { tag: "digit then letters", fields: { title: "1st Avenue Deli" }, name: "", icon: Icons.person, hue: -1 },
                { tag: "group with a name", fields: { title: "Anna, Bo", group: true }, name: "", icon: Icons.messages, hue: -1 },
                { tag: "group with a number", fields: { title: "+1 555 0100, Bo", group: true }, name: "", icon: Icons.messages, hue: -1 },
            ]
        }
        function test_threadFace(data) {
            const face = page.threadFace(conversation(data.fields))
            compare(face.name, data.name)
            compare(face.iconPath, data.icon)
            compare(face.hue, data.hue)
        }

        function test_threadSnippet_data() {
            return [
                { tag: "group chat", fields: { isChat: true, group: true, lastSender: "Ann", snippet: "hi" }, want: "Ann: hi" },
                { tag: "group chat already named", fields: { isChat: true, group: true, lastSender: "Ann", snippet: "Ann: hi" }, want: "Ann: hi" },
                { tag: "named without a space", fields: { isChat: true, group: true, lastSender: "Ann", snippet: "Ann:hi" }, want: "Ann:hi" },
                { tag: "a longer name is not the sender", fields: { isChat: true, group: true, lastSender: "Ann", snippet: "Annie: hi" }, want: "Ann: Annie: hi" },
                { tag: "group chat without a sender", fields: { isChat: true, group: true, lastSender: "", snippet: "hi" }, want: "hi" },
                { tag: "one-to-one chat", fields: { isChat: true, group: false, lastSender: "Ann", snippet: "hi" }, want: "hi" },
                { tag: "group text conversation", fields: { isChat: false, group: true, lastSender: "Ann", snippet: "hi" }, want: "hi" },
                { tag: "missing fields", fields: { isChat: true, group: true, lastSender: undefined, snippet: undefined }, want: "" },
            ]
        }
        function test_threadSnippet(data) {
            compare(page.threadSnippet(conversation(data.fields)), data.want)
        }

        readonly property var listed: [
            conversation({ id: "ann", title: "Ann Example", addresses: "+1 555-010-0000", snippet: "See you" }),
            conversation({ id: "bo", title: "+1 555 0199", addresses: "+1 555 0199", snippet: "Running late" }),
            conversation({ id: "chat:team", title: "Team", isChat: true, group: true, app: "com.example.chat",
                           appName: "Chatter", lastSender: "Dee", snippet: "Lunch?" }),
            conversation({ id: "chat:old", title: "Old", isChat: true, appName: undefined, lastSender: undefined, snippet: "bye" }),
        ]
        function showList(threads) {
            page.deviceId = "not-a-device"
            Fixture.stage(Messages, { status: "ready", threads: threads })
            verify(page.listShown)
            return findChild(page, "conversationSearch")
        }
        // Every test starts from no phone and an empty list, whatever the one before left behind.
        function cleanup() {
            page.anchors.fill = root
            page.closeChat()
            Fixture.stage(Messages, { thread: "" })
            findChild(page, "conversationSearch").text = ""
            Fixture.stage(Messages, { threads: [], availableApps: [], hasChatThreads: false, status: "idle" })
            page.deviceId = ""
        }

        // What is searched: title, numbers, app name, latest sender and snippet, trimmed and in any case.
        function test_search_data() {
            return [
                { tag: "empty", typed: "", ids: "ann bo chat:team chat:old", empty: "" },
                { tag: "title in any case, spaces around", typed: "  eXAMple ", ids: "ann", empty: "" },
                { tag: "a number", typed: "010-0000", ids: "ann", empty: "" },
                { tag: "sms finds every text conversation", typed: "SMS", ids: "ann bo", empty: "" },
                { tag: "part of a chat app's name", typed: "chatt", ids: "chat:team", empty: "" },
                { tag: "the latest sender", typed: "dee", ids: "chat:team", empty: "" },
                { tag: "the snippet", typed: "late", ids: "bo", empty: "" },
                { tag: "nothing", typed: "zed", ids: "", empty: "No conversations match." },
            ]
        }
        function test_search(data) {
            const search = showList(listed)
            search.text = data.typed
            compare(page.shownThreads.map(t => t.id).join(" "), data.ids)
            const empty = findChild(page, "threadListEmpty")
            compare(empty.visible ? empty.text : "", data.empty)
        }

        function test_emptyList() {
            showList([])
            compare(findChild(page, "threadListEmpty").text, "No conversations yet.")
            verify(findChild(page, "threadListEmpty").visible)
        }

        function findRow(id) {
            const rows = findChild(page, "threadList")
            for (let i = 0; i < rows.count; ++i) {
                const item = rows.itemAtIndex(i)
                if (item && item.thread.id === id)
                    return item
            }
            return null
        }
        // The list makes its rows when it next lays out, so a row is awaited.
        function rowOf(id) {
            tryVerify(() => findRow(id) !== null)
            return findRow(id)
        }

        // The open conversation reads as read whatever the phone counts; the others show their count.
        function test_rowUnread_data() {
            return [
                { tag: "open, 3 unread", unread: 3, open: true, badge: false, weight: 500, primaryTime: false, mutedSnippet: true },
                { tag: "not open, 7 unread", unread: 7, open: false, badge: true, weight: 650, primaryTime: true, mutedSnippet: false },
                { tag: "not open, read", unread: 0, open: false, badge: false, weight: 500, primaryTime: false, mutedSnippet: true },
            ]
        }
        function test_rowUnread(data) {
            showList([conversation({ id: "t1", unread: data.unread })])
            Fixture.stage(Messages, { thread: data.open ? "t1" : "" })
            const row = rowOf("t1")
            verify(row)
            compare(findChild(row, "unreadBadge").visible, data.badge)
            compare(findChild(row, "threadTitle").weight, data.weight)
            compare(Qt.colorEqual(findChild(row, "threadTime").color, Theme.primary), data.primaryTime)
            compare(findChild(row, "threadSnippet").muted, data.mutedSnippet)
            compare(findChild(row, "threadAvatar").emphasized, data.badge)
        }

        // Up to two digits the badge is a 20-wide circle; beyond, the count's text plus 10, never capped.
        function test_rowBadgeWidth_data() {
            return [ { tag: "7", unread: 7, text: "7", circle: true }, { tag: "120", unread: 120, text: "120", circle: false } ]
        }
        function test_rowBadgeWidth(data) {
            showList([conversation({ id: "t1", unread: data.unread })])
            const badge = findChild(rowOf("t1"), "unreadBadge")
            const count = findChild(badge, "unreadCount")
            compare(count.text, data.text)
            compare(count.implicitWidth + 10 < 20, data.circle)
            compare(badge.width, data.circle ? 20 : count.implicitWidth + 10)
        }

        function test_rowName_data() {
            return [
                { tag: "text conversation", fields: { title: "Ann", snippet: "hi" }, name: "Ann. hi", appTag: false },
                { tag: "chat", fields: { title: "Team", isChat: true, appName: "Chatter", snippet: "hi" }, name: "Team (Chatter). hi", appTag: true },
                { tag: "chat without an app name", fields: { title: "Team", isChat: true, appName: "", snippet: "hi" }, name: "Team. hi", appTag: false },
            ]
        }
        function test_rowName(data) {
            showList([conversation(Object.assign({ id: "t1" }, data.fields))])
            const row = rowOf("t1")
            compare(row.Accessible.name, data.name)
            compare(row.Accessible.role, Accessible.ListItem)
            compare(findChild(row, "appTag").visible, data.appTag)
        }

        // Escape empties the box and is handled only then; with the box empty it is left to the page.
        function test_searchEscape() {
            const search = showList(listed)
            search.forceActiveFocus()
            search.text = "ann"
            verify(findChild(page, "clearSearch").visible)
            keyClick(Qt.Key_Escape)
            compare(search.text, "")
            verify(!findChild(page, "clearSearch").visible)
            page.composing = true
            keyClick(Qt.Key_Escape)
            compare(page.composing, false)
        }

        // A row is reached with Tab from the search box (past its clear button) and opened from the keyboard;
        // opening ends a new message being written.
        function test_rowKeyboard_data() {
            return [ { tag: "Return", key: Qt.Key_Return }, { tag: "Enter", key: Qt.Key_Enter }, { tag: "Space", key: Qt.Key_Space } ]
        }
        function test_rowKeyboard(data) {
            const search = showList(listed)
            search.forceActiveFocus()
            search.text = "example"
            const row = rowOf("ann")
            keyClick(Qt.Key_Tab)
            compare(root.Window.activeFocusItem.objectName, "clearSearch")
            keyClick(Qt.Key_Tab)
            compare(root.Window.activeFocusItem, row)
            page.composing = true
            keyClick(data.key)
            compare(page.composing, false)
        }

        // "All" and "SMS" alone are no choice: the bar shows with the first chat app.
        function test_appFilterBar_data() {
            const apps = [{ key: "", label: "All" }, { key: "sms", label: "SMS" }]
            return [
                { tag: "no chat app", chats: false, apps: apps, shown: false, gap: 8 },
                { tag: "two choices", chats: true, apps: apps, shown: false, gap: 8 },
                { tag: "one chat app", chats: true, apps: apps.concat([{ key: "com.example.chat", label: "Chatter" }]),
                  shown: true, gap: 8 + 34 + 8 },
            ]
        }
        function test_appFilterBar(data) {
            showList(listed)
            Fixture.stage(Messages, { hasChatThreads: data.chats, availableApps: data.apps })
            const bar = findChild(page, "appFilterBar")
            compare(bar.visible, data.shown)
            const box = findChild(page, "searchBox")
            compare(findChild(page, "threadList").y - (box.y + box.height), data.gap)
        }

        function test_highlightRing() {
            const ring = findChild(page, "messagesHighlight")
            Guide.triggerHighlight("messages:main")
            tryCompare(ring, "opacity", 1)
            Guide.triggerHighlight("calls:main")
            tryCompare(ring, "visible", false)
            Guide.clearHighlight()
        }

        function test_listWidth_data() {
            return [ { tag: "narrow", width: 700, list: 260 }, { tag: "middle", width: 900, list: 306 },
                     { tag: "wide", width: 1200, list: 340 } ]
        }
        function test_listWidth(data) {
            showList(listed)
            page.anchors.fill = undefined
            page.width = data.width
            compare(findChild(page, "conversationList").width, data.list)
        }

        function test_noPhone() {
            const title = findChild(page, "unavailableTitle")
            verify(title)
            compare(title.text, "Text from your PC")
            verify(title.visible)
        }
    }
}
