import QtQuick
import QtTest
import app.vellumtide
import app.vellumtide.testing
import "Frames.js" as Frames

// The notification feed's row and the history's row as a person meets them: the age and caption texts, the
// dismiss button by kind of row, the group bar, the reply field (blank text never sent, Escape discards), the
// copy-code button, the sent replies, and a live update's chip, readout and bar; and the feed's rows made as the
// page scrolls to them.
Item {
    id: root
    width: 700
    height: 900

    Rectangle {
        anchors.fill: parent
        color: Theme.surface
    }

    QtObject {
        id: fakeList
        property var calls: []
        function record(what) { calls = calls.concat([what]) }
        function dismiss(device, key) { record("dismiss " + device + " " + key) }
        function dismissGroup(device, app) { record("dismissGroup " + device + " " + app) }
        function toggleGroup(app) { record("toggleGroup " + app) }
        function runAction(device, key, id) { record("runAction " + key + " " + id) }
        function reply(device, key, action, text) { record("reply " + key + " " + action + " [" + text + "]") }
        function copyCode(code) { record("copyCode " + code) }
    }

    Component {
        id: itemComponent
        NotificationItem {
            width: 560
            list: fakeList
            deviceId: "phone-1"
            key: "k1"
            app: "org.chat"
            appName: "Chat"
            title: "Ann"
            text: "Lunch?"
            sub: ""
            when: Date.now()
            iconUrl: ""
            imageUrl: ""
            actions: []
            replyAction: ""
            replyLabel: ""
            replies: []
            otpCode: ""
            live: null
            ongoing: false
            groupCount: 1
            groupIndex: 0
            groupExpanded: false
            groupSummary: ""
        }
    }

    Component {
        id: historyComponent
        HistoryItem {
            width: 500
            appName: "Chat"
            title: "Ann"
            text: "Lunch?"
            sub: ""
            when: Date.now()
            iconUrl: ""
        }
    }

    TestCase {
        name: "NotificationRow"
        when: windowShown

        function make(props) {
            fakeList.calls = []
            const item = createTemporaryObject(itemComponent, root, props)
            verify(item)
            return item
        }

        function test_age_text_data() {
            const min = 60000
            return [
                { tag: "29 s", ago: 29000, text: "now" },
                { tag: "30 s", ago: 30000, text: "1 min" },
                { tag: "59 min 29 s", ago: 59 * min + 29000, text: "59 min" },
                { tag: "ahead of the clock", ago: -5 * min, text: "now" },
            ]
        }
        function test_age_text(data) {
            const item = make({ when: Date.now() - data.ago })
            compare(item.timeText(), data.text)
            compare(item.metaText, "Chat · " + data.text)
        }

        function test_old_times_show_a_clock_or_a_date() {
            const now = Date.now()
            const hour = make({ when: now - 2 * 3600000 })
            compare(hour.timeText(), new Date(now - 2 * 3600000).toLocaleTimeString(Qt.locale(), Locale.ShortFormat))
            const day = make({ when: now - 86400000 })
            compare(day.timeText(), new Date(now - 86400000).toLocaleDateString(Qt.locale(), Locale.ShortFormat))
        }

        function test_dismiss_by_kind_of_row_data() {
            return [
                { tag: "single", props: {}, visible: true, label: "Dismiss", call: "dismiss phone-1 k1" },
                { tag: "ongoing single", props: { ongoing: true }, visible: false },
                { tag: "collapsed lead, ongoing", props: { groupCount: 3, ongoing: true }, visible: true,
                  label: "Dismiss 3 notifications from Chat", call: "dismissGroup phone-1 org.chat" },
                { tag: "expanded lead", props: { groupCount: 3, groupExpanded: true }, visible: true,
                  label: "Dismiss", call: "dismiss phone-1 k1" },
                { tag: "group child", props: { groupCount: 3, groupIndex: 1, groupExpanded: true }, visible: true,
                  label: "Dismiss", call: "dismiss phone-1 k1" },
            ]
        }
        function test_dismiss_by_kind_of_row(data) {
            const item = make(data.props)
            const dismiss = findChild(item, "notificationDismiss")
            const options = findChild(item, "notificationOptions")
            compare(dismiss.visible, data.visible)
            if (!data.visible) {
                compare(options.x + options.width, item.width - 8, "options take the dismiss button's place")
                return
            }
            compare(dismiss.label, data.label)
            dismiss.clicked()
            compare(fakeList.calls, [data.call])
        }

        function test_group_bar() {
            const collapsed = make({ groupCount: 3 })
            const toggle = findChild(collapsed, "groupToggle")
            const clear = findChild(collapsed, "groupClear")
            verify(findChild(collapsed, "groupBar").visible)
            compare(toggle.text, "+2 more")
            compare(clear.text, "Clear 3")
            toggle.clicked()
            clear.clicked()
            compare(fakeList.calls, ["toggleGroup org.chat", "dismissGroup phone-1 org.chat"])
            const expanded = make({ groupCount: 3, groupExpanded: true })
            compare(findChild(expanded, "groupToggle").text, "Show less")
            verify(!findChild(make({ groupCount: 1, groupIndex: 4, groupExpanded: true }), "groupBar").visible,
                   "a count of 1 is a single row whatever the rest says")
        }

        function test_reply_sends_the_text_as_typed_and_never_a_blank_one() {
            const item = make({ replyAction: "answer", replyLabel: "", actions: [{ id: "like", title: "Like" }] })
            const replyButton = findChild(item, "replyButton")
            compare(replyButton.text, "Reply", "an empty title reads Reply")
            replyButton.clicked()
            verify(item.replying)
            verify(!findChild(item, "notificationActions").visible, "the action row gives way to the field")
            const input = findChild(item, "notificationReply")
            tryVerify(() => input.activeFocus)
            keyClick(Qt.Key_Space)
            keyClick(Qt.Key_Return)
            compare(fakeList.calls, [], "only spaces: nothing sent")
            verify(!findChild(item, "notificationSend").enabled)
            verify(item.replying, "the field stays open with what was typed")
            input.text = "  on my way  "
            keyClick(Qt.Key_Return)
            compare(fakeList.calls, ["reply k1 answer [  on my way  ]"])
            verify(!item.replying)
            compare(input.text, "")
            replyButton.clicked()
            input.text = "draft"
            keyClick(Qt.Key_Escape)
            verify(!item.replying)
            compare(input.text, "", "Escape discards")
            compare(fakeList.calls.length, 1)
        }

        // A group's row comes to show the group's newer notification in place: a reply begun for the older one
        // is not sent to the newer, while the same notification's update keeps it.
        function test_a_reply_begun_stays_with_its_notification() {
            const item = make({ replyAction: "answer", replyLabel: "Reply" })
            findChild(item, "replyButton").clicked()
            const input = findChild(item, "notificationReply")
            input.text = "draft"
            item.text = "Lunch? Now?"
            verify(item.replying, "an update of the same notification keeps the field")
            compare(input.text, "draft")
            item.key = "k2"
            verify(!item.replying)
            compare(input.text, "")
            keyClick(Qt.Key_Return)
            compare(fakeList.calls, [])
        }

        function test_copy_code_actions_and_sent_replies() {
            const item = make({ otpCode: "483920", actions: [{ id: "ok", title: "OK" }],
                                replies: [{ text: "hi", pending: false }, { text: "again", pending: true }] })
            const copy = findChild(item, "copyCode")
            verify(copy.visible)
            copy.clicked()
            findChild(item, "notificationAction").clicked()
            compare(fakeList.calls, ["copyCode 483920", "runAction k1 ok"])
            compare(item.sent.length, 2)
            const bad = make({ actions: "not json", replies: "{" })
            compare(bad.buttons.length, 0)
            compare(bad.sent.length, 0)
            verify(!findChild(bad, "notificationActions").visible)
        }

        function test_live_readout_and_fill_data() {
            return [
                { tag: "percent", live: { chip: "  Arriving  ", progress: 40, max: 100 }, badge: "Arriving", right: "40%" },
                { tag: "blank chip", live: { chip: "   ", progress: 1, max: 3 }, badge: "LIVE", right: "33%" },
                { tag: "beyond the end", live: { chip: "", progress: 300, max: 100 }, badge: "LIVE", right: "100%" },
                { tag: "indeterminate", live: { chip: "", indeterminate: true, max: 100 }, badge: "LIVE", right: "" },
                { tag: "no max", live: { chip: "Soon", progress: 5, max: 0 }, badge: "Soon", right: "" },
            ]
        }
        function test_live_readout_and_fill(data) {
            const item = make({ live: data.live })
            verify(item.isLive)
            compare(item.liveBadgeText, data.badge)
            compare(item.liveRightLabel, data.right)
            compare(item.metaText, "Chat", "a live update shows no age")
        }

        function test_chronometer_and_segments() {
            const now = Date.now()
            const up = make({ live: { chronometer: true, when: now - 3725000, max: 100, progress: 40 } })
            compare(up.chronoText(), "1:02:05")
            compare(up.liveRightLabel, "1:02:05", "the chronometer, not 40%")
            const down = make({ live: { chronometer: true, countdown: true, when: now - 1000 } })
            compare(down.chronoText(), "0:00")
            const segs = make({ live: { progress: 3, max: 4, segments: [{ length: 1 }, { length: 1 }, { length: 2 }] } })
            compare(segs.segmentFillFraction(0), 1)
            compare(segs.segmentFillFraction(1), 1)
            compare(segs.segmentFillFraction(2), 0.5)
            verify(!make({ live: "{broken" }).isLive)
        }

        function test_screenshot() {
            const item = make({ otpCode: "483920", replyAction: "answer", sub: "Work",
                                actions: [{ id: "ok", title: "Mark read" }],
                                replies: [{ text: "on my way", pending: true }], groupCount: 3 })
            const live = createTemporaryObject(itemComponent, root,
                                               { y: item.height + 12, title: "Delivery", text: "Arriving soon",
                                                 live: { chip: "4 min", progress: 2, max: 5,
                                                         segments: [{ length: 1, color: "#e05050" }, { length: 4, color: "" }],
                                                         points: [{ position: 1, color: "" }, { position: 5, color: "" }] } })
            Frames.drawn(this, root)
            verify(Fixture.savePng(root, Fixture.screenshotDir() + "/home-notification-rows.png"))
        }
    }

    TestCase {
        name: "HistoryRow"
        when: windowShown

        function test_caption_and_time() {
            const today = createTemporaryObject(historyComponent, root)
            const time = new Date(today.when).toLocaleTimeString(Qt.locale(), Locale.ShortFormat)
            compare(findChild(today, "historyCaption").text, "Chat · " + time)
            const yesterday = createTemporaryObject(historyComponent, root, { when: Date.now() - 86400000, appName: "", sub: "" })
            compare(findChild(yesterday, "historyCaption").text, "Yesterday " +
                    new Date(Date.now() - 86400000).toLocaleTimeString(Qt.locale(), Locale.ShortFormat))
        }

        function test_opens_the_app_only_when_allowed() {
            const row = createTemporaryObject(historyComponent, root)
            const spy = createTemporaryObject(signalSpyComponent, root, { target: row, signalName: "openAppRequested" })
            mouseClick(row)
            compare(spy.count, 0)
            compare(row.Accessible.role, Accessible.Grouping)
            row.canOpenApp = true
            mouseClick(row)
            compare(spy.count, 1)
            mouseClick(row, 10, 10, Qt.RightButton)
            compare(spy.count, 1)
            compare(row.Accessible.description, "Open Chat in an app window")
            compare(row.Accessible.name, "Chat, Ann, Lunch?")
        }
    }

    Component {
        id: signalSpyComponent
        SignalSpy {}
    }

    // A page's scrolling view holding the feed below a card's height of other content, and a list of 25 rows as
    // the notification list gives a phone's feed.
    ListModel {
        id: feedRows
        readonly property int rowLimit: 25
        readonly property bool historyEnabled: false
        property string undoLabel: ""
        function countFor(device) { return count }
        function hiddenFor(device) { return 0 }
        function clearUndo() {}
        function setSyncDnd(on) {}
        function showMore() {}
    }
    Component {
        id: pageComponent
        Flickable {
            id: view
            readonly property alias feed: feed
            width: 600
            height: 500
            contentWidth: width
            contentHeight: column.height
            clip: true
            Column {
                id: column
                width: view.width
                Item { width: 1; height: 300 }
                NotificationFeedCard {
                    id: feed
                    width: parent.width
                    view: view
                    list: feedRows
                    deviceId: "phone-1"
                    deviceName: "Pixel"
                    online: true
                }
            }
        }
    }

    TestCase {
        name: "FeedRows"
        when: windowShown

        function init() {
            feedRows.clear()
            for (let i = 0; i < 25; ++i) {
                feedRows.append({ deviceId: "phone-1", key: "k" + i, app: "org.chat", appName: "Chat",
                                  title: "Row " + i, text: "Lunch?", sub: "", when: Date.now(), iconUrl: "",
                                  imageUrl: "", actions: [], replyAction: "", replyLabel: "", replies: [],
                                  otpCode: "", live: false, ongoing: false, groupCount: 1, groupIndex: 0,
                                  groupExpanded: false, groupSummary: "" })
            }
        }

        // The titles of the rows made so far, by walking the tree below `item`.
        function madeTitles(item) {
            let found = []
            for (let i = 0; i < item.children.length; ++i) {
                const child = item.children[i]
                if (child.objectName === "notificationItem")
                    found.push(child.title)
                found = found.concat(madeTitles(child))
            }
            return found
        }

        function test_rows_are_made_as_the_page_scrolls_to_them() {
            const page = createTemporaryObject(pageComponent, root)
            verify(page)
            tryVerify(() => madeTitles(page.feed).length > 0, 2000, "no row in view was made")
            const first = madeTitles(page.feed)
            verify(first.length < 10, "rows out of view were made too: " + first.length)
            verify(first.indexOf("Row 0") >= 0)
            verify(first.indexOf("Row 24") < 0)

            page.contentY = page.contentHeight - page.height
            tryVerify(() => madeTitles(page.feed).indexOf("Row 24") >= 0, 2000, "the last row never came when scrolled to")
            // Made rows stay made when scrolled away from.
            verify(madeTitles(page.feed).indexOf("Row 0") >= 0)
            const made = madeTitles(page.feed).length
            verify(made < 25, "every row was made at the bottom: " + made)
        }

        // How much of `item` shows through its parents up to `top`.
        function shownOpacity(item, top) {
            let shown = 1
            for (let at = item; at !== null && at !== top; at = at.parent)
                shown *= at.opacity
            return shown
        }

        function madeRows(item) {
            let found = []
            for (let i = 0; i < item.children.length; ++i) {
                const child = item.children[i]
                if (child.objectName === "notificationItem")
                    found.push(child)
                found = found.concat(madeRows(child))
            }
            return found
        }

        function test_rows_that_come_while_the_page_shows_end_fully_shown() {
            feedRows.clear()
            const page = createTemporaryObject(pageComponent, root)
            verify(page)
            // Each row fades in as it comes; the one made above it then grows from its stand-in and moves it.
            for (let i = 0; i < 3; ++i) {
                feedRows.append({ deviceId: "phone-1", key: "n" + i, app: "org.chat", appName: "Chat",
                                  title: "New " + i, text: "Lunch?", sub: "", when: Date.now(), iconUrl: "",
                                  imageUrl: "", actions: [], replyAction: "", replyLabel: "", replies: [],
                                  otpCode: "", live: false, ongoing: false, groupCount: 1, groupIndex: 0,
                                  groupExpanded: false, groupSummary: "" })
            }
            tryVerify(() => madeRows(page.feed).length === 3, 2000, "the new rows were not made")
            for (const row of madeRows(page.feed))
                tryVerify(() => shownOpacity(row, page) === 1, 2000, row.title + " stayed faded")
        }

        function test_without_a_view_every_row_is_made() {
            const card = createTemporaryObject(feedComponent, root)
            verify(card)
            tryVerify(() => madeTitles(card).length === 25, 2000, "rows were left unmade without a view")
        }
    }
    Component {
        id: feedComponent
        NotificationFeedCard {
            width: 600
            list: feedRows
            deviceId: "phone-1"
            deviceName: "Pixel"
            online: true
        }
    }
}
