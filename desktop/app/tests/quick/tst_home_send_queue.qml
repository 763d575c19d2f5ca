import QtQuick
import QtQuick.Window
import QtTest
import app.vellumtide
import app.vellumtide.testing
import "../../qml/pages/home/SendQueueSync.js" as SendQueueSync
import "Frames.js" as Frames

// The home page's send queue edited in place (rows keep their delegates while their items change) and the
// page's `resizing`, read from the window that holds it, holding the home's animations still.
Item {
    id: root
    width: 1100
    height: 800

    QtObject {
        id: fakeList
        property int count: 0
        property int active: 0
        property int waitingCount: 0
        property bool hasFailedOrExpiredQueue: false
        property var sendQueue: []
        function send(device, urls) {}
        function cancelQueueItem(id) {}
        function retryQueueItem(id) {}
    }
    ListModel {
        id: noPhones
    }
    ListModel {
        id: phones
        ListElement {
            deviceId: "phone-1"; name: "Pixel"; rawName: "Pixel"; hasNickname: false; os: "Android"; osVersion: "14"; model: ""; online: true
            path: "lan"; rttMs: 8; battery: 64; charging: false; batteryFullIn: -1; lastSeen: 0; reconnect: true
            kind: "phone"; accent: ""; screen: ""; cellBars: -1; cellType: ""; wifiBars: -1
        }
    }
    QtObject {
        id: controller
        property int currentDevice: 0
        property string currentPage: "home"
    }
    ListModel {
        id: scratch
    }

    // A window that reports `resizing` as the main window does, and one without it.
    Component {
        id: resizingWindow
        Window {
            property bool resizing: false
            property alias loader: loader
            width: 900
            height: 700
            visible: true
            Loader {
                id: loader
                anchors.fill: parent
            }
        }
    }
    Component {
        id: plainWindow
        Window {
            property alias loader: loader
            width: 900
            height: 700
            visible: true
            Loader {
                id: loader
                anchors.fill: parent
            }
        }
    }

    TestCase {
        name: "HomeSendQueue"
        when: windowShown

        readonly property url pageUrl: "qrc:/qt/qml/app/vellumtide/qml/pages/HomePage.qml"

        function init() {
            fakeList.sendQueue = []
        }

        function queued(id, status, extra) {
            const e = { id: id, kind: "files", icon: "file", title: id + ".pdf", status: status, deviceName: "Pixel",
                        totalBytes: 1000, progress: 0 }
            for (const k in extra || {})
                e[k] = extra[k]
            return e
        }

        function test_rows_from_the_queue_data() {
            return [
                { tag: "empty text", queue: "", ids: [], waiting: 0 },
                { tag: "text is no queue", queue: JSON.stringify([queued("a", "waiting")]), ids: [], waiting: 0 },
                { tag: "not a list", queue: { id: "a" }, ids: [], waiting: 0 },
                { tag: "sending live left out", queue: [queued("a", "sending", { live: true }), queued("b", "waiting")],
                  ids: ["b"], waiting: 1 },
                { tag: "sending not live kept", queue: [queued("a", "sending", { live: false })], ids: ["a"], waiting: 1 },
                { tag: "ended not counted", queue: [queued("a", "failed"), queued("b", "expired"), queued("c", "waiting")],
                  ids: ["a", "b", "c"], waiting: 1 },
                { tag: "waiting and sending counted", queue: [queued("a", "waiting"), queued("b", "sending")],
                  ids: ["a", "b"], waiting: 2 },
                { tag: "a repeated id shows once", queue: [queued("a", "waiting"), queued("a", "failed")], ids: ["a"],
                  waiting: 1 },
            ]
        }
        function test_rows_from_the_queue(data) {
            const rows = SendQueueSync.rowsFrom(data.queue)
            compare(rows.map(r => r.queueId), data.ids)
            scratch.clear()
            compare(SendQueueSync.apply(scratch, rows), data.waiting)
            compare(scratch.count, data.ids.length)
        }

        // Missing or falsy values take their defaults, every value its type.
        function test_row_defaults() {
            const rows = SendQueueSync.rowsFrom([{ id: 7, totalBytes: "2048", progress: null }])
            compare(rows, [{ queueId: "7", kind: "", icon: "", title: "", status: "waiting", reason: "", deviceName: "",
                             totalBytes: 2048, progress: 0 }])
        }

        function test_edit_steps_data() {
            return [
                { tag: "nothing to nothing", from: [], to: [], ops: [] },
                { tag: "first fill inserts", from: [], to: ["a", "b"], ops: ["insert 0", "set 0", "insert 1", "set 1"] },
                { tag: "same rows overwrite only", from: ["a", "b"], to: ["a", "b"], ops: ["set 0", "set 1"] },
                { tag: "reorder moves", from: ["a", "b", "c"], to: ["c", "a", "b"],
                  ops: ["move 2 0", "set 0", "set 1", "set 2"] },
                { tag: "swap moves one", from: ["a", "b"], to: ["b", "a"], ops: ["move 1 0", "set 0", "set 1"] },
                { tag: "vanished removed from the end", from: ["a", "b", "c"], to: ["b"],
                  ops: ["remove 2", "remove 0", "set 0"] },
                { tag: "new one inserted in its place", from: ["a", "c"], to: ["a", "b", "c"],
                  ops: ["set 0", "insert 1", "set 1", "set 2"] },
                { tag: "all at once", from: ["a", "b", "c", "d"], to: ["d", "e", "b"],
                  ops: ["remove 2", "remove 0", "move 1 0", "set 0", "insert 1", "set 1", "set 2"] },
                { tag: "old repeated id trimmed", from: ["a", "a"], to: ["a"], ops: ["set 0", "remove 1"] },
            ]
        }
        function test_edit_steps(data) {
            const rows = data.to.map(id => ({ queueId: id }))
            const ops = SendQueueSync.steps(data.from, rows).map(s => s.op === "move" ? "move " + s.from + " " + s.to
                                                                                      : s.op + " " + s.at)
            compare(ops, data.ops)
            // Applied to a model holding the old rows they give the new order, whatever it held before.
            scratch.clear()
            for (const id of data.from)
                scratch.append({ queueId: id })
            SendQueueSync.apply(scratch, rows)
            const ids = []
            for (let i = 0; i < scratch.count; ++i)
                ids.push(scratch.get(i).queueId)
            compare(ids, data.to)
        }

        function rowsOf(page) {
            const repeater = findChild(page, "queueRows")
            verify(repeater !== null)
            const out = []
            for (let i = 0; i < repeater.count; ++i)
                out.push(repeater.itemAt(i))
            return out
        }

        // Progress, a status change, a new order, a new item and a vanished one: rows that stay are the same
        // delegates throughout, only their values change.
        function test_rows_keep_their_delegates_while_items_change() {
            fakeList.sendQueue = [queued("a", "sending", { progress: 0.1 }), queued("b", "waiting")]
            const page = createTemporaryObject(Qt.createComponent(pageUrl), root,
                                               { width: 900, height: 700, devices: noPhones, transfers: fakeList,
                                                 bridge: controller })
            verify(page !== null)
            Frames.drawn(this, page)
            const card = findChild(page, "sendQueueCard")
            verify(card.visible)
            const [a, b] = rowsOf(page)
            compare([a.queueId, b.queueId], ["a", "b"])
            compare(page.sendQueueWaiting, 2)

            fakeList.sendQueue = [queued("a", "sending", { progress: 0.6 }), queued("b", "sending", { progress: 0.05 })]
            let rows = rowsOf(page)
            verify(rows[0] === a && rows[1] === b, "progress replaced the rows")
            compare(a.progress, 0.6)
            compare(b.status, "sending")
            verify(findChild(b, "queueProgress").visible)
            compare(findChild(a, "queueDetail").text, "Sending to Pixel · 60%")

            fakeList.sendQueue = [queued("c", "waiting"), queued("b", "sending", { progress: 0.5 }), queued("a", "failed")]
            rows = rowsOf(page)
            compare(rows.map(r => r.queueId), ["c", "b", "a"])
            verify(rows[1] === b && rows[2] === a, "a new order replaced the rows")
            compare(page.sendQueueWaiting, 2)

            // The item whose transfer now has its own row leaves the card; the others stay as they were.
            fakeList.sendQueue = [queued("c", "waiting"), queued("b", "sending", { live: true }), queued("a", "failed")]
            rows = rowsOf(page)
            compare(rows.map(r => r.queueId), ["c", "a"])
            verify(rows[1] === a)
            compare(page.sendQueueWaiting, 1)

            fakeList.sendQueue = []
            compare(rowsOf(page).length, 0)
            verify(!card.visible)
            compare(page.sendQueueWaiting, 0)
        }

        // Each row is made once per item while it stays queued, however often its progress changes.
        function test_a_row_is_made_once_per_item() {
            fakeList.sendQueue = [queued("a", "sending", { progress: 0 })]
            const page = createTemporaryObject(Qt.createComponent(pageUrl), root,
                                               { width: 900, height: 700, devices: noPhones, transfers: fakeList,
                                                 bridge: controller })
            verify(page !== null)
            let made = 0
            const repeater = findChild(page, "queueRows")
            repeater.itemAdded.connect(() => ++made)
            for (let p = 1; p <= 10; ++p)
                fakeList.sendQueue = [queued("a", "sending", { progress: p / 10 }), queued("b", "waiting")]
            compare(made, 1, "only the new item's row was made")
            compare(rowsOf(page)[0].progress, 1)
        }

        function test_resizing_from_the_window_data() {
            return [
                { tag: "window still", window: resizingWindow, resizing: false, want: false },
                { tag: "window resizing", window: resizingWindow, resizing: true, want: true },
                { tag: "window without the property", window: plainWindow, resizing: true, want: false },
            ]
        }
        // The page reads the window's `resizing`; while it is true the cards and the home animate nothing.
        function test_resizing_from_the_window(data) {
            fakeList.sendQueue = [queued("a", "waiting")]
            const win = createTemporaryObject(data.window, root)
            verify(win !== null)
            win.loader.setSource(pageUrl, { devices: phones, transfers: fakeList, bridge: controller })
            tryVerify(() => win.loader.status === Loader.Ready)
            const page = win.loader.item
            if (data.window === resizingWindow)
                win.resizing = data.resizing
            compare(page.resizing, data.want)
            const card = findChild(page, "sendQueueCard")
            compare(card.animate, !Theme.reduceMotion && !data.want)
            const home = findChild(page, "deviceHome")
            compare(home.resizing, data.want)
            verify(!(data.want && home.canAnimateHero), "the hero animates while the window is being resized")
        }

        function test_resizing_false_without_a_window() {
            const page = createTemporaryObject(Qt.createComponent(pageUrl), null,
                                               { devices: noPhones, transfers: fakeList, bridge: controller })
            verify(page !== null)
            compare(page.resizing, false)
        }

        // A resize and back: the page follows the window's flag both ways.
        function test_resizing_follows_changes() {
            const win = createTemporaryObject(resizingWindow, root)
            win.loader.setSource(pageUrl, { devices: noPhones, transfers: fakeList, bridge: controller })
            tryVerify(() => win.loader.status === Loader.Ready)
            const page = win.loader.item
            const spy = createTemporaryObject(signalSpy, root, { target: page, signalName: "resizingChanged" })
            win.resizing = true
            win.resizing = false
            compare(spy.count, 2)
            compare(page.resizing, false)
        }
    }

    Component {
        id: signalSpy
        SignalSpy {}
    }
}
