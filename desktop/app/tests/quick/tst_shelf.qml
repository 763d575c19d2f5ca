import QtQuick
import QtTest
import app.vellumtide
import app.vellumtide.testing

// The shelf window against a stand-in controller that records what reaches it: the send with undo (drop,
// Undo, the timer's commit, a newer drop, hiding and closing), the card gesture's flick and drag-out
// thresholds on a clock of the test's own, byte sizes, placement, and pictures of the shelf.
Item {
    id: root

    property var win: null

    QtObject {
        id: fake
        property var shelfItems: ({})
        property var area: ({})
        property var calls: []
        function record(entry) { calls = calls.concat([entry]) }
        function workArea() { return area }
        function styleShelfWindow() { record("style") }
        function dropToShelf(urls, text) { record("drop " + JSON.stringify(Array.from(urls, u => String(u))) + " " + JSON.stringify(text)) }
        function sendClipboardHistory(device, id) { record("clip " + device + " " + id) }
        function refreshShelf() { record("refresh") }
        function closeShelf() { record("close") }
        function activateShelfItem(kind, action, ref) { record("activate " + kind + " " + action + " " + ref) }
        function startShelfDrag(kind, ref, text) { record("drag " + kind + " " + ref + " " + text); return true }
        // What reached the controller besides the window's own styling.
        function sends() { return calls.filter(c => c !== "style") }
    }

    readonly property var phoneItems: ({
        currentClip: { deviceName: "This PC", id: "", imageDataUrl: "", kind: "text", localPath: "",
                       text: "Meet at the north entrance\nbring the badge\nand the keys" },
        deviceId: "device-one", deviceName: "Pixel 8", hasDevice: true,
        latestPhoto: { date: 1700000000, id: "/pics/harbour.jpg", localPath: "/pics/harbour.jpg",
                       name: "harbour.jpg", thumbUrl: "" },
        latestScreenshot: null, online: true,
        recentFiles: [
            { deviceName: "Pixel 8", name: "boarding-pass.pdf", path: "/files/boarding-pass.pdf", size: 48213 },
            { deviceName: "Pixel 8", name: "notes.txt", path: "/files/notes.txt", size: 1536 }
        ]
    })

    TestCase {
        id: test
        name: "Shelf"
        when: windowShown

        function initTestCase() {
            Fixture.setReduceMotion(Appearance, true)
        }

        // A row of a table that leaves the window as a fresh one hands it to the table's next row: opening a
        // window costs more than most rows (a fresh scene graph). The last row of a table, and any row that
        // fails before handing over, leaves the window to cleanup as before.
        property bool handOver: false
        function handToNextRow(row, table) {
            handOver = row.tag !== table[table.length - 1].tag
        }
        // A send left waiting is cancelled and the cancellation's notice ended, as a fresh window has neither.
        function dropWaitingSend() {
            root.win.cancelPendingSend()
            root.win.dropConfirmTimer.stop()
            root.win.dropConfirmTimer.triggered()
        }

        function init() {
            fake.calls = []
            fake.area = {}
            fake.shelfItems = root.phoneItems
            if (root.win !== null) {
                verify(!root.win.undoPending && root.win.bannerText === root.win.idleText, "the window is as new")
                return
            }
            const component = Qt.createComponent("qrc:/qt/qml/app/vellumtide/qml/ShelfWindow.qml")
            compare(component.status, Component.Ready, component.errorString())
            root.win = component.createObject(null, { controller: fake, shell: fake })
            verify(root.win !== null)
            // Until the first layout the cards all sit at the column's top, where a click lands on whichever is topmost.
            tryVerify(() => root.win.visible && fake.calls.indexOf("style") >= 0
                      && !isPolishScheduled(findChild(root.win.contentItem, "cardsColumn")))
        }

        function cleanup() {
            if (handOver) {
                handOver = false
                return
            }
            if (root.win) {
                root.win.destroy()
                root.win = null
            }
        }

        function banner() { return findChild(root.win.contentItem, "dropBanner").Accessible.name }

        // [the steps after a first item is queued, what reaches the controller, the banner afterwards]
        function test_send_with_undo_data() {
            const file = "drop [\"file:///files/a.txt\"] \"\""
            return [
                { tag: "the undo time ends", steps: ["timer"], sent: [file], banner: "Sent to Pixel 8" },
                { tag: "undo before the end", steps: ["undo"], sent: [], banner: "Send cancelled" },
                { tag: "undo, then the confirmation ends", steps: ["undo", "confirm"], sent: [],
                  banner: "Drop or flick items here to send" },
                { tag: "a second drop hands the first over", steps: ["drop b"], sent: [file],
                  banner: "Sending b.txt to Pixel 8…" },
                { tag: "a second drop, then undo", steps: ["drop b", "undo"], sent: [file], banner: "Send cancelled" },
                { tag: "hiding the window", steps: ["hide"], sent: [file], banner: "Sent to Pixel 8" },
                { tag: "closing the shelf", steps: ["close"], sent: [file], banner: "" },
                { tag: "a phone that is away", steps: ["offline", "timer"], sent: [file],
                  banner: "Queued for Pixel 8" },
                { tag: "the phone goes before the commit", steps: ["no phone", "timer"], sent: [file],
                  banner: "Queued for phone" }
            ]
        }

        function test_send_with_undo(data) {
            const w = root.win
            w.queueSendToPhone(["file:///files/a.txt"], "", "", "")
            compare(w.undoPending, true)
            compare(banner(), "Sending to Pixel 8…")
            compare(fake.sends(), [], "nothing goes before the undo time")
            for (const step of data.steps) {
                if (step === "timer")
                    w.undoSendTimer.triggered()
                else if (step === "undo")
                    findChild(w.contentItem, "undoButton").activate()
                else if (step === "confirm")
                    w.dropConfirmTimer.triggered()
                else if (step === "drop b")
                    w.queueSendToPhone(["file:///files/b.txt"], "", "b.txt", "")
                else if (step === "hide")
                    w.visible = false
                else if (step === "close") {
                    w.destroy()
                    root.win = null
                    tryVerify(() => fake.sends().length > 0)
                } else if (step === "offline") {
                    fake.shelfItems = Object.assign({}, fake.shelfItems, { online: false })
                } else if (step === "no phone")
                    fake.shelfItems = ({})
            }
            // Hiding is reported by the window system.
            tryVerify(() => JSON.stringify(fake.sends()) === JSON.stringify(data.sent), 5000,
                      JSON.stringify(fake.sends()))
            if (root.win) {
                compare(banner(), data.banner)
                compare(root.win.undoSendTimer.running, root.win.undoPending)
            }
        }

        // [what is queued, with a phone or not, what reaches the controller at once, whether an undo bar shows]
        function test_queueing_data() {
            return [
                { tag: "no phone: at once, no undo", items: ({}), urls: ["/files/a.txt"], text: "", clip: "",
                  now: ["drop [\"/files/a.txt\"] \"\""], waits: false },
                { tag: "a record without a phone counts as no phone", items: ({ hasDevice: false, recentFiles: [] }),
                  urls: [], text: "hello", clip: "",
                  now: ["drop [] \"hello\""], waits: false },
                { tag: "blank text queues nothing", items: root.phoneItems, urls: [], text: "  \n ", clip: "",
                  now: [], waits: false },
                { tag: "text waits", items: root.phoneItems, urls: [], text: "see you", clip: "", now: [],
                  waits: true },
                { tag: "a clip waits", items: root.phoneItems, urls: [], text: "", clip: "clip-7", now: [],
                  waits: true },
                { tag: "one path given alone is one file", items: ({}), urls: "/files/a.txt", text: "", clip: "",
                  now: ["drop [\"/files/a.txt\"] \"\""], waits: false }
            ]
        }

        function test_queueing(data) {
            fake.shelfItems = data.items
            root.win.queueSendToPhone(data.urls, data.text, "", data.clip)
            compare(fake.sends(), data.now)
            compare(root.win.undoPending, data.waits)
            compare(findChild(root.win.contentItem, "undoButton").visible, data.waits)
            dropWaitingSend()
            handToNextRow(data, test_queueing_data())
        }

        function test_a_clip_goes_by_its_id_to_the_phone_shown() {
            root.win.queueSendToPhone(null, null, "the copied image", "clip-7")
            compare(banner(), "Sending the copied image to Pixel 8…")
            root.win.undoSendTimer.triggered()
            compare(fake.sends(), ["clip device-one clip-7"])
        }

        function test_the_countdown_steps_under_reduced_motion() {
            root.win.queueSendToPhone(["/files/a.txt"], "", "", "")
            compare(root.win.undoProgress, 1.0)
            tryVerify(() => root.win.undoProgress < 1.0 && root.win.undoProgress > 0.0, 3000)
            const bar = findChild(root.win.contentItem, "countdown")
            compare(bar.width, findChild(root.win.contentItem, "dropBanner").width * root.win.undoProgress)
        }

        // The gesture of the first file row, replayed on the test's clock: [moves as {dx, dy, ms} from the press
        // at 0 ms, then where it is released; whether a flick began, the offsets after the last move, whether
        // a drag-out began, whether the release sends]
        function test_flick_thresholds_data() {
            return [
                { tag: "30 px up at 400 px/s sends", moves: [[0, -20, 100], [0, -30, 125]], flick: true,
                  ox: 0, oy: -19.5, drag: false, sends: true },
                { tag: "30 px up at 200 px/s springs back", moves: [[0, -20, 100], [0, -30, 150]], flick: true,
                  ox: 0, oy: -19.5, drag: false, sends: false },
                { tag: "50 px up sends at any speed", moves: [[0, -50, 1000]], flick: true, ox: 0, oy: -32.5,
                  drag: false, sends: true },
                { tag: "24 px up never sends", moves: [[0, -24, 10]], flick: true, ox: 0, oy: -15.6,
                  drag: false, sends: false },
                { tag: "dx 20, dy -10 is a drag-out", moves: [[20, -10, 50]], flick: false, ox: 0, oy: 0,
                  drag: true, sends: false },
                { tag: "9 px up starts a flick", moves: [[0, -9, 50]], flick: true, ox: 0, oy: -5.85,
                  drag: false, sends: false },
                { tag: "9 px down is a drag-out", moves: [[0, 9, 50]], flick: false, ox: 0, oy: 0, drag: true,
                  sends: false },
                { tag: "8 px sideways starts nothing", moves: [[8, 0, 50]], flick: false, ox: 0, oy: 0,
                  drag: false, sends: false },
                { tag: "9 px sideways is a drag-out", moves: [[9, 0, 50]], flick: false, ox: 0, oy: 0,
                  drag: true, sends: false },
                { tag: "a flick leans with the pointer", moves: [[10, -40, 50]], flick: true, ox: 2, oy: -26,
                  drag: false, sends: true },
                { tag: "200 px up lifts 68 px at most", moves: [[0, -200, 50]], flick: true, ox: 0, oy: -68,
                  drag: false, sends: true },
                { tag: "a flick never turns into a drag-out", moves: [[0, -20, 50], [40, -5, 100]], flick: true,
                  ox: 0, oy: -13, drag: false, sends: false }
            ]
        }

        function test_flick_thresholds(data) {
            const row = findChild(root.win.contentItem, "fileRowCard")
            const gesture = findChild(row, "gesture")
            gesture.press(40, 22, 0)
            for (const [dx, dy, ms] of data.moves)
                gesture.move(40 + dx, 22 + dy, ms)
            compare(gesture.flicking, data.flick)
            fuzzyCompare(row.flickOffsetX, data.ox, 1e-9)
            fuzzyCompare(row.flickOffsetY, data.oy, 1e-9)
            compare(fake.sends(), data.drag ? ["drag file /files/boarding-pass.pdf boarding-pass.pdf"] : [])
            const last = data.moves[data.moves.length - 1]
            compare(gesture.release(40 + last[0], 22 + last[1]), data.sends)
            compare(root.win.undoPending, data.sends)
            if (data.sends)
                compare(root.win.pendingUrls, ["/files/boarding-pass.pdf"])
            compare(row.flickOffsetX, 0)

            // Back to the state a fresh window starts in, for the next row.
            dropWaitingSend()
            tryCompare(row, "flickOffsetY", 0)
            verify(!gesture.flicking)
            handToNextRow(data, test_flick_thresholds_data())
        }

        function test_a_real_flick_sends_and_a_click_opens() {
            const row = findChild(root.win.contentItem, "fileRowCard")
            const gesture = findChild(row, "gesture")
            mouseClick(gesture, 30, 22)
            compare(fake.sends(), ["activate file open /files/boarding-pass.pdf"])
            mousePress(gesture, 30, 30)
            for (let y = 25; y >= -35; y -= 10)
                mouseMove(gesture, 30, y, -1, Qt.LeftButton)
            mouseRelease(gesture, 30, -35)
            compare(root.win.undoPending, true)
            compare(root.win.pendingLabel, "boarding-pass.pdf")
            compare(fake.sends().length, 1, "no click after a flick")
        }

        function test_cards_without_an_item() {
            fake.shelfItems = ({})
            const photo = findChild(root.win.contentItem, "photoCard")
            compare(findChild(photo, "gesture").enabled, false)
            compare(findChild(root.win.contentItem, "subtitle").text, "No phone connected")
            compare(findChild(root.win.contentItem, "fileRowCard"), null)
            // A photo only on the phone cannot be flicked: its thumbnail is not the picture.
            fake.shelfItems = ({ hasDevice: true, deviceName: "", deviceId: "d",
                latestPhoto: { id: "phone-photo-1", name: "p.jpg", thumbUrl: "", localPath: "" } })
            const gesture = findChild(photo, "gesture")
            compare(gesture.enabled, true)
            gesture.press(10, 40, 0)
            gesture.move(10, -20, 20)
            compare(gesture.release(10, -20), true)
            compare(root.win.undoPending, false)
            compare(photo.flickOffsetY, 0)
            compare(photo.targetRef, "phone-photo-1")
            compare(root.win.targetPhoneName, "phone")
            compare(findChild(root.win.contentItem, "subtitle").text, "")
        }

        function test_format_bytes_data() {
            return [
                { tag: "0", bytes: 0, text: "0 B" },
                { tag: "1023", bytes: 1023, text: "1023 B" },
                { tag: "1536", bytes: 1536, text: "1.5 KB" },
                { tag: "1048576", bytes: 1048576, text: "1.0 MB" },
                { tag: "5368709120", bytes: 5368709120, text: "5.00 GB" },
                { tag: "missing", bytes: undefined, text: "0 B" },
                { tag: "text", bytes: "12", text: "0 B" }
            ]
        }

        function test_format_bytes(data) {
            compare(root.win.formatBytes(data.bytes), data.text)
            handToNextRow(data, test_format_bytes_data())
        }

        function test_placement_in_the_work_area() {
            verify(Screen.desktopAvailableHeight >= 668, "the screen is tall enough for the largest shelf")
            fake.area = { x: 0, y: 0, width: 1920, height: 1040 }
            root.win.readWorkArea()
            compare(root.win.width, 348)
            compare(root.win.height, 620)
            compare(root.win.x, 1560)
            compare(root.win.y, 210)
        }

        function test_pictures() {
            const dir = Fixture.screenshotDir()
            const panel = findChild(root.win.contentItem, "panel")
            tryVerify(() => Fixture.savePng(panel, dir + "/shelf-items.png"))
            root.win.queueSendToPhone(["/files/a.txt"], "", "a.txt", "")
            tryVerify(() => Fixture.savePng(panel, dir + "/shelf-undo.png"))
            fake.shelfItems = ({})
            root.win.cancelPendingSend()
            tryVerify(() => Fixture.savePng(panel, dir + "/shelf-empty.png"))
            // The shortest shelf (a screen of 468 px or less): the cards scroll inside it, nothing overlaps.
            fake.shelfItems = root.phoneItems
            root.win.height = 420
            const area = findChild(root.win.contentItem, "cardArea")
            tryCompare(area, "height", 420 - 28 - 36 - 52 - 20)
            verify(area.contentHeight > area.height)
            tryVerify(() => Fixture.savePng(panel, dir + "/shelf-shortest.png"))
            Fixture.setSystemDark(Appearance, true)
            tryVerify(() => Theme.dark)
            tryVerify(() => Fixture.savePng(panel, dir + "/shelf-dark.png"))
            Fixture.setSystemDark(Appearance, false)
        }
    }
}
