import QtQuick
import QtTest
import app.vellumtide
import app.vellumtide.testing
import "qrc:/qt/qml/app/vellumtide/qml/island/IslandLogic.js" as Logic
import "Frames.js" as Frames

// The island: which activity wins, the two texts of each, the rate text at its boundaries, the placement on a
// work area; then the window itself through the end banner of a transfer, compact and expanded.
Item {
    id: root

    property var win: null

    function inputs(extra) {
        const base = {
            calls: true, transfers: true, media: true, notifications: true,
            callActive: false, ringing: false, held: false, caller: "", number: "",
            activeTransfers: 0, waitingCount: 0, transferJustFinished: false, transferFailed: false,
            finishedTransferTitle: "", activeTransferTitle: "", activeTransferProgress: 0, rateText: "",
            hasMediaCandidate: false, mediaTitle: "", mediaArtist: "", mediaApp: "",
            toastActive: false, notificationCount: 0, waitingDeviceName: ""
        }
        for (const key in extra)
            base[key] = extra[key]
        return base
    }

    TestCase {
        name: "IslandLogic"

        function test_mode_data() {
            const everything = { callActive: true, activeTransfers: 1, hasMediaCandidate: true, toastActive: true,
                                 notificationCount: 2, waitingCount: 1 }
            return [
                { tag: "nothing going on", s: {}, mode: "idle" },
                { tag: "a call beats everything", s: everything, mode: "call" },
                { tag: "calls switched off: the transfer shows", s: Object.assign({}, everything, { calls: false }),
                  mode: "transfer" },
                { tag: "the end banner counts as a transfer", s: { transferJustFinished: true, hasMediaCandidate: true },
                  mode: "transfer" },
                { tag: "media beats notifications", s: { hasMediaCandidate: true, toastActive: true, notificationCount: 1 },
                  mode: "media" },
                { tag: "media switched off", s: { media: false, hasMediaCandidate: true }, mode: "idle" },
                { tag: "a toast needs notifications left", s: { toastActive: true, notificationCount: 0 }, mode: "idle" },
                { tag: "notification beats waiting", s: { toastActive: true, notificationCount: 3, waitingCount: 2 },
                  mode: "notification" },
                { tag: "notifications switched off", s: { notifications: false, toastActive: true, notificationCount: 3 },
                  mode: "idle" },
                { tag: "sends waiting", s: { waitingCount: 2 }, mode: "waiting" },
                { tag: "transfers switched off hide both", s: { transfers: false, activeTransfers: 2, waitingCount: 2 },
                  mode: "idle" }
            ]
        }

        function test_mode(row) {
            compare(Logic.mode(root.inputs(row.s)), row.mode)
        }

        function test_labels_data() {
            return [
                { tag: "call ringing, no caller", mode: "call", s: { ringing: true, held: true, number: "+1 555" },
                  primary: "Phone call", secondary: "Incoming call" },
                { tag: "call on hold", mode: "call", s: { caller: "Ada", held: true, number: "+1 555" },
                  primary: "Ada", secondary: "On hold" },
                { tag: "call with number", mode: "call", s: { caller: "Ada", number: "+1 555" },
                  primary: "Ada", secondary: "+1 555" },
                { tag: "call without number", mode: "call", s: {}, primary: "Phone call", secondary: "Call in progress" },
                { tag: "transfer without title or rate", mode: "transfer", s: { activeTransfers: 2 },
                  primary: "Transferring 2 file(s)\u2026", secondary: "0%" },
                { tag: "transfer with rate and waiting sends", mode: "transfer",
                  s: { activeTransfers: 1, activeTransferTitle: "a.zip", activeTransferProgress: 0.425,
                       rateText: "0 KB/s", waitingCount: 3 },
                  primary: "a.zip", secondary: "43% \u00B7 0 KB/s \u00B7 3 waiting" },
                { tag: "banner after success", mode: "transfer",
                  s: { transferJustFinished: true, finishedTransferTitle: "a.zip" },
                  primary: "Transfer complete", secondary: "a.zip" },
                { tag: "banner after failure", mode: "transfer",
                  s: { transferJustFinished: true, transferFailed: true, finishedTransferTitle: "b.zip" },
                  primary: "Transfer failed", secondary: "b.zip" },
                { tag: "banner while another transfer runs shows the running one", mode: "transfer",
                  s: { transferJustFinished: true, activeTransfers: 1, activeTransferTitle: "c.zip",
                       finishedTransferTitle: "a.zip", activeTransferProgress: 1 },
                  primary: "c.zip", secondary: "100%" },
                { tag: "media with artist", mode: "media", s: { mediaTitle: "Song", mediaArtist: "Band", mediaApp: "Player" },
                  primary: "Song", secondary: "Band \u00B7 Phone" },
                { tag: "media with app only and waiting", mode: "media",
                  s: { mediaTitle: "Song", mediaApp: "Player", waitingCount: 1 },
                  primary: "Song", secondary: "Player \u00B7 Phone \u00B7 1 waiting" },
                { tag: "media with neither", mode: "media", s: { mediaTitle: "Song" }, primary: "Song", secondary: "Phone" },
                { tag: "notifications", mode: "notification", s: { notificationCount: 4 },
                  primary: "4 phone notification(s)", secondary: "Click to view in Vellumtide" },
                { tag: "waiting for a named phone", mode: "waiting", s: { waitingCount: 2, waitingDeviceName: "Pixel" },
                  primary: "2 waiting", secondary: "Will send when Pixel is back" },
                { tag: "waiting without a phone listed", mode: "waiting", s: { waitingCount: 1 },
                  primary: "1 waiting", secondary: "Will send when connected" }
            ]
        }

        function test_labels(row) {
            const s = root.inputs(row.s)
            compare(Logic.primaryLabel(row.mode, s), row.primary)
            compare(Logic.secondaryLabel(row.mode, s), row.secondary)
        }

        function test_rate_data() {
            return [
                { tag: "zero", value: 0, locale: "C", text: "" },
                { tag: "negative", value: -5, locale: "C", text: "" },
                { tag: "not a number", value: "fast", locale: "C", text: "" },
                { tag: "missing", value: undefined, locale: "C", text: "" },
                { tag: "500 B/s", value: 500, locale: "C", text: "0 KB/s" },
                { tag: "512 B/s rounds up", value: 512, locale: "C", text: "1 KB/s" },
                { tag: "one below a MiB/s", value: 1048575, locale: "C", text: "1024 KB/s" },
                { tag: "one MiB/s", value: 1048576, locale: "C", text: "1.0 MB/s" },
                { tag: "one MiB/s, decimal comma", value: 1048576, locale: "de_DE", text: "1,0 MB/s" },
                { tag: "2.25 MiB/s", value: 2359296, locale: "C", text: "2.3 MB/s" }
            ]
        }

        function test_rate(row) {
            compare(Logic.formatRate(row.value, Qt.locale(row.locale)), row.text)
        }

        function test_placement_data() {
            return [
                { tag: "1920 wide work area", wa: { x: 0, y: 0, width: 1920, height: 1040 }, dpr: 1, x: 760, y: 8 },
                { tag: "taskbar at the top", wa: { x: 0, y: 48, width: 1920, height: 1032 }, dpr: 1, x: 760, y: 56 },
                { tag: "odd width: the half goes up", wa: { x: 0, y: 0, width: 1921, height: 1040 }, dpr: 1, x: 761, y: 8 },
                { tag: "physical pixels at 150 %", wa: { x: 0, y: 0, width: 2880, height: 1620 }, dpr: 1.5, x: 760, y: 8 },
                { tag: "second screen to the left", wa: { x: -1280, y: 0, width: 1280, height: 1000 }, dpr: 1,
                  x: -840, y: 8 },
                { tag: "fractions truncated toward zero", wa: { x: -3, y: -3, width: 800, height: 600 }, dpr: 2,
                  x: -1, y: 6 },
                { tag: "no work area: the screen's corner and the available width", wa: {}, dpr: 1, x: 860, y: 8 },
                { tag: "bad pixel ratio counts as 1", wa: { x: 0, y: 0, width: 1920, height: 1040 }, dpr: 0, x: 760, y: 8 }
            ]
        }

        function test_placement(row) {
            const area = Logic.area(row.wa, row.dpr, 100, 0, 1920)
            const p = Logic.placement(area, 400)
            compare(p.x, row.x)
            compare(p.y, row.y)
        }
    }

    SignalSpy {
        id: activated
        target: AppController
        signalName: "activateRequested"
    }

    TestCase {
        name: "IslandWindow"
        when: windowShown

        function initTestCase() {
            IslandPreferences.vellumIsland = true
            const component = Qt.createComponent("qrc:/qt/qml/app/vellumtide/qml/IslandWindow.qml")
            compare(component.status, Component.Ready, component.errorString())
            root.win = component.createObject(null)
            verify(root.win !== null)
        }

        function cleanupTestCase() {
            if (root.win)
                root.win.destroy()
            IslandPreferences.vellumIsland = false
        }

        function init() {
            const timer = findChild(root.win.contentItem, "transferDoneTimer")
            if (root.win.transferJustFinished && timer)
                timer.triggered()
            root.win.transferFailed = false
            root.win.finishedTransferTitle = ""
            root.win.activeTransfersChanged(0)
            tryCompare(root.win, "visible", false)
        }

        function test_settings() {
            compare(root.win.title, "Vellum Island")
            compare(root.win.width, 400)
            compare(root.win.height, 104)
            verify(root.win.flags & Qt.Tool)
            verify(root.win.flags & Qt.FramelessWindowHint)
            verify(root.win.flags & Qt.WindowStaysOnTopHint)
            verify(root.win.flags & Qt.WindowDoesNotAcceptFocus)
            // No transfers, calls, media or notifications here: nothing to show.
            compare(root.win.mode, "idle")
            compare(root.win.visible, false)
            const p = Logic.placement(root.win.area, 400)
            compare(root.win.x, p.x)
            compare(root.win.y, p.y)
        }

        // [ends noted in order, the banner's title, failed]
        function test_end_banner_data() {
            return [
                { tag: "one success", ends: [["done", "a.txt"]], title: "a.txt", failed: false, banner: true },
                { tag: "failure then success keeps the failure", ends: [["failed", "bad.bin"], ["done", "good.txt"]],
                  title: "bad.bin", failed: true, banner: true },
                { tag: "success then failure", ends: [["done", "good.txt"], ["failed", "bad.bin"]],
                  title: "bad.bin", failed: true, banner: true },
                { tag: "cancelled only: no banner", ends: [["cancelled", "c.txt"]], title: "", failed: false,
                  banner: false }
            ]
        }

        function test_end_banner(row) {
            for (const end of row.ends)
                root.win.noteTransferEnded(end[0], end[1])
            root.win.activeTransfersChanged(0)
            compare(root.win.transferJustFinished, row.banner)
            compare(root.win.visible, row.banner)
            if (!row.banner)
                return
            compare(root.win.mode, "transfer")
            compare(root.win.primaryLabel, row.failed ? "Transfer failed" : "Transfer complete")
            compare(root.win.secondaryLabel, row.title)
            compare(root.win.transferEndColor, row.failed ? Qt.color("#F87171") : Qt.color("#4ADE80"))
            compare(findChild(root.win.contentItem, "compactPercent").visible, false)
            compare(findChild(root.win.contentItem, "cancelButton").visible, false)
        }

        function test_new_transfer_ends_the_banner() {
            root.win.noteTransferEnded("failed", "bad.bin")
            root.win.activeTransfersChanged(0)
            verify(root.win.transferJustFinished)
            root.win.activeTransfersChanged(1)
            compare(root.win.mode, "transfer")
            compare(root.win.primaryLabel, "Transferring 1 file(s)\u2026")
            compare(root.win.transferJustFinished, false)
            compare(root.win.transferFailed, false)
            compare(root.win.finishedTransferTitle, "")
        }

        // [the counts the list goes through after the window's creation at 0, the toast after each]
        function test_notification_toast_data() {
            return [
                { tag: "the first increase raises it", counts: [1], toast: [true] },
                { tag: "a decrease above 0 leaves it", counts: [3, 2], toast: [true, true] },
                { tag: "down to 0 ends it at once", counts: [2, 0], toast: [true, false] },
                { tag: "a later increase raises it again", counts: [2, 0, 1], toast: [true, false, true] },
                { tag: "switched off: never", counts: [1, 2], toast: [false, false], off: true }
            ]
        }

        function test_notification_toast(row) {
            IslandPreferences.vellumIslandNotifications = !row.off
            root.win.lastNotificationCount = 0
            for (let i = 0; i < row.counts.length; ++i) {
                root.win.notificationCountChanged(row.counts[i])
                compare(root.win.notificationToastActive, row.toast[i], "after " + row.counts[i])
                compare(root.win.lastNotificationCount, row.counts[i])
            }
            root.win.notificationCountChanged(0)
            IslandPreferences.vellumIslandNotifications = false
        }

        function test_tap_opens_the_main_window() {
            root.win.noteTransferEnded("done", "a.txt")
            root.win.activeTransfersChanged(0)
            tryCompare(root.win, "visible", true)
            activated.clear()
            const title = findChild(root.win.contentItem, "compactTitleClip")
            mouseClick(title, 10, title.height / 2)
            compare(activated.count, 1)
        }

        function test_compact_and_expanded_pictures() {
            Fixture.setReduceMotion(Appearance, true)
            root.win.noteTransferEnded("done", "holiday-photos.zip")
            root.win.activeTransfersChanged(0)
            tryCompare(root.win, "visible", true)
            Frames.drawn(this, root.win.contentItem)
            compare(root.win.expanded, false)
            const pill = findChild(root.win.contentItem, "pillBg")
            compare(pill.width, 340)
            compare(pill.height, 40)
            verify(Fixture.savePng(root.win.contentItem, Fixture.screenshotDir() + "/island-banner-compact.png"))
            mouseMove(pill, pill.width / 2, pill.height / 2)
            tryCompare(root.win, "expanded", true)
            tryCompare(pill, "width", 380)
            tryCompare(pill, "height", 88)
            tryCompare(findChild(root.win.contentItem, "expandedView"), "opacity", 1)
            compare(findChild(root.win.contentItem, "expandedDialText").text, "100%")
            compare(findChild(root.win.contentItem, "expandedTitle").text, "Transfer complete")
            Frames.drawn(this, root.win.contentItem)
            verify(Fixture.savePng(root.win.contentItem, Fixture.screenshotDir() + "/island-banner-expanded.png"))
            mouseMove(root.win.contentItem, 2, 100)
            tryCompare(root.win, "expanded", false)
            Fixture.setReduceMotion(Appearance, false)
        }
    }
}
