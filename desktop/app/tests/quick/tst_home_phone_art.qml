import QtQuick
import QtTest
import app.vellumtide
import app.vellumtide.testing
import "../../qml/pages/home/PhoneShape.js" as PhoneShape
import "Frames.js" as Frames

// The phone picture of the home page: the path text built from the phone's screen measurements, its size from
// the screen's aspect, the battery ring's colour and pill, the fallback punch hole, and the status bar's parts.
Item {
    id: root
    width: 640
    height: 260

    Rectangle {
        anchors.fill: parent
        color: Theme.surface
    }

    Component {
        id: artComponent
        PhoneArt {
            online: true
            battery: 64
        }
    }

    Row {
        id: gallery
        x: 20
        y: 40
        spacing: 36
    }

    TestCase {
        name: "HomePhoneArt"
        when: windowShown

        function test_rounded_rect_data() {
            return [
                { tag: "one corner", args: [0, 0, 10, 10, 2, 0, 0, 0],
                  path: "M 2.00 0.00 L 10.00 0.00 L 10.00 10.00 L 0.00 10.00 L 0.00 2.00 A 2.00 2.00 0 0 1 2.00 0.00 Z" },
                { tag: "radii clamped", args: [0, 0, 100, 50, 30, 30, 30, 30],
                  path: "M 24.00 0.00 L 76.00 0.00 A 24.00 24.00 0 0 1 100.00 24.00 L 100.00 26.00 "
                        + "A 24.00 24.00 0 0 1 76.00 50.00 L 24.00 50.00 A 24.00 24.00 0 0 1 0.00 26.00 "
                        + "L 0.00 24.00 A 24.00 24.00 0 0 1 24.00 0.00 Z" },
                { tag: "no width", args: [0, 0, 0, 10, 1, 1, 1, 1], path: "" },
                { tag: "no height", args: [0, 0, 10, 0, 1, 1, 1, 1], path: "" },
            ]
        }
        function test_rounded_rect(data) {
            const a = data.args
            compare(PhoneShape.roundedRectSvg(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]), data.path)
        }

        function test_scale_path_data() {
            return [
                { tag: "move and line", d: "M0.5,0 L0.6,0.1 Z", w: 100, h: 200, ox: 3.5, oy: 3.5,
                  path: "M 53.50 3.50 L 63.50 23.50 Z" },
                { tag: "arc radii without offset", d: "M 0.4 0 H 0.6 V 0.05 A 0.1 0.05 0 0 1 0.4 0.05 Z",
                  w: 100, h: 200, ox: 3.5, oy: 3.5,
                  path: "M 43.50 3.50 H 63.50 V 13.50 A 10.00 10.00 0 0 1 43.50 13.50 Z" },
                { tag: "relative read as absolute", d: "m0.5 0 l 0.1 0.1", w: 100, h: 200, ox: 0, oy: 0,
                  path: "M 50.00 0.00 L 10.00 20.00" },
                { tag: "implicit repeat", d: "M0 0 0.5 0.5", w: 10, h: 10, ox: 0, oy: 0,
                  path: "M 0.00 0.00 5.00 5.00" },
                { tag: "short command ends the walk", d: "M0.1 0.1 L0.2", w: 10, h: 10, ox: 0, oy: 0,
                  path: "M 1.00 1.00 L" },
                { tag: "number before any command", d: "0.3 M0.1 0.1", w: 10, h: 10, ox: 0, oy: 0,
                  path: "M 1.00 1.00" },
                { tag: "numbers only", d: "0.3 0.4", w: 10, h: 10, ox: 0, oy: 0, path: "" },
                { tag: "empty", d: "", w: 10, h: 10, ox: 0, oy: 0, path: "" },
                { tag: "no size", d: "M0 0", w: 0, h: 10, ox: 0, oy: 0, path: "" },
            ]
        }
        function test_scale_path(data) {
            compare(PhoneShape.scaleSvgPath(data.d, data.w, data.h, data.ox, data.oy), data.path)
        }

        function test_cutouts_data() {
            return [
                { tag: "notch", cutouts: [{ x: 0.35, y: 0, w: 0.3, h: 0.04 }],
                  path: "M 38.50 3.50 L 68.50 3.50 L 68.50 7.66 A 3.84 3.84 0 0 1 64.66 11.50 L 42.34 11.50 "
                        + "A 3.84 3.84 0 0 1 38.50 7.66 L 38.50 3.50 Z" },
                { tag: "too thin", cutouts: [{ x: 0.5, y: 0.02, w: 0.004, h: 0.02 }], path: "" },
                { tag: "none", cutouts: [], path: "" },
            ]
        }
        function test_cutouts(data) {
            compare(PhoneShape.cutoutsToSvgPath(data.cutouts, 100, 200, 3.5, 3.5), data.path)
        }

        // A cutout clear of the top edge is a punch hole: rounded on all four corners.
        function test_punch_hole_is_rounded_all_round() {
            const path = PhoneShape.cutoutsToSvgPath([{ x: 0.45, y: 0.02, w: 0.1, h: 0.05 }], 100, 200, 0, 0)
            compare(path.split(" A ").length - 1, 4)
        }

        function test_charge_eta_data() {
            return [
                { tag: "zero", minutes: 0, text: "" },
                { tag: "negative", minutes: -5, text: "" },
                { tag: "minutes", minutes: 45, text: "~45 min to full" },
                { tag: "an hour", minutes: 60, text: "~1h to full" },
                { tag: "hours and minutes", minutes: 135, text: "~2h 15m to full" },
            ]
        }
        function test_charge_eta(data) {
            compare(PhoneShape.formatChargeEta(data.minutes), data.text)
        }

        // Whole minutes rounded half up, then hours, then the locale's short date; the future is "just now".
        function test_relative_time_data() {
            const now = Date.UTC(2026, 5, 15, 12, 0, 0)
            const ago = seconds => now / 1000 - seconds
            const day = ago(23 * 3600 + 45 * 60)
            return [
                { tag: "never", at: 0, now: now, text: "never" },
                { tag: "20 s", at: ago(20), now: now, text: "just now" },
                { tag: "30 s", at: ago(30), now: now, text: "1 min ago" },
                { tag: "45 min", at: ago(45 * 60), now: now, text: "45 min ago" },
                { tag: "59 min 30 s", at: ago(59 * 60 + 30), now: now, text: "1 h ago" },
                { tag: "89 min", at: ago(89 * 60), now: now, text: "1 h ago" },
                { tag: "90 min", at: ago(90 * 60), now: now, text: "2 h ago" },
                { tag: "23 h 29 min 29 s", at: ago(23 * 3600 + 29 * 60 + 29), now: now, text: "23 h ago" },
                { tag: "23 h 29 min 30 s", at: ago(23 * 3600 + 29 * 60 + 30), now: now,
                  text: Qt.formatDate(new Date(ago(23 * 3600 + 29 * 60 + 30) * 1000), Qt.locale().dateFormat(Locale.ShortFormat)) },
                { tag: "23 h 45 min", at: day, now: now,
                  text: Qt.formatDate(new Date(day * 1000), Qt.locale().dateFormat(Locale.ShortFormat)) },
                { tag: "future", at: ago(-600), now: now, text: "just now" },
            ]
        }
        function test_relative_time(data) {
            compare(PhoneShape.relativeTime(data.at, data.now), data.text)
        }

        function test_size_data() {
            return [
                { tag: "phone on a wide card", screen: { aspect: 0.45 }, kind: "phone", wide: true, width: 70, height: 156 },
                { tag: "tablet without a shape", screen: null, kind: "tablet", wide: false, width: 99, height: 142 },
                { tag: "aspect out of range", screen: { aspect: 3 }, kind: "phone", wide: false, width: 67, height: 142 },
            ]
        }
        function test_size(data) {
            const art = createTemporaryObject(artComponent, root, { screenData: data.screen, kind: data.kind, wide: data.wide })
            compare(art.width, data.width)
            compare(art.height, data.height)
        }

        function test_battery_data() {
            return [
                { tag: "20 not charging", battery: 20, charging: false, ring: "error", pill: "Low" },
                { tag: "20 charging", battery: 20, charging: true, fullIn: 45, ring: "#4ade80", pill: "~45 min to full" },
                { tag: "charging no estimate", battery: 50, charging: true, fullIn: -1, ring: "#4ade80", pill: "Charging" },
                { tag: "21 not charging", battery: 21, charging: false, ring: "ink", pill: "" },
            ]
        }
        function test_battery(data) {
            const art = createTemporaryObject(artComponent, root, {
                battery: data.battery, charging: data.charging,
                batteryFullIn: data.fullIn !== undefined ? data.fullIn : -1 })
            const want = data.ring === "error" ? Theme.error : data.ring === "ink" ? art.screenInk : data.ring
            verify(Qt.colorEqual(art.ringColor, want), art.ringColor + " is not " + want)
            compare(art.statusText, data.pill)
            compare(findChild(art, "statusMiniLabel").visible, data.pill !== "")
            compare(findChild(art, "batteryPercent").text, data.battery + "%")
        }

        // No battery, no status bar while offline, and a network type longer than three characters left out.
        function test_parts_hidden() {
            const art = createTemporaryObject(artComponent, root, { battery: -1, online: false, cellBars: 2, cellType: "5G" })
            verify(!findChild(art, "inPhoneBatteryWidget").visible)
            verify(!findChild(art, "miniStatusBar").visible)
            art.online = true
            verify(findChild(art, "miniStatusBar").visible)
            verify(findChild(art, "miniCellType").visible)
            art.cellType = "LTE+"
            verify(!findChild(art, "miniCellType").visible)
            verify(!findChild(art, "miniWifi").visible)
            art.wifiBars = 3
            verify(findChild(art, "miniWifi").visible)
        }

        // A cutout that makes no outline leaves the fallback punch hole; a real one replaces it.
        function test_fallback_punch_hole() {
            const art = createTemporaryObject(artComponent, root, {
                screenData: { aspect: 0.46, cutouts: [{ x: 0.5, y: 0.02, w: 0.004, h: 0.02 }] } })
            compare(art.cutoutSvg, "")
            verify(findChild(art, "fallbackPunchHole").visible)
            art.screenData = { aspect: 0.46, cutouts: [{ x: 0.45, y: 0.02, w: 0.1, h: 0.045 }] }
            verify(art.cutoutSvg !== "")
            verify(!findChild(art, "fallbackPunchHole").visible)
            // A path is preferred over the rectangles.
            art.screenData = { aspect: 0.46, cutout_path: "M0.4 0 H0.6 V0.03 H0.4 Z", cutouts: [{ x: 0.45, y: 0.02, w: 0.1, h: 0.045 }] }
            verify(art.cutoutSvg.startsWith("M "))
            compare(art.cutoutSvg.indexOf(" A "), -1)
        }

        // Offline the picture fades to 0.56 and loses its glow.
        function test_offline_dims() {
            const art = createTemporaryObject(artComponent, root, { online: false })
            compare(art.opacity, 0.56)
            compare(findChild(art, "phoneGlow").opacity, 0)
        }

        // Phones of several shapes, for a person to look at.
        function test_screenshot() {
            const phones = [
                { screenData: { aspect: 0.45, corners: { tl: 0.12, tr: 0.12, br: 0.12, bl: 0.12 },
                                cutouts: [{ x: 0.46, y: 0.015, w: 0.08, h: 0.036 }] },
                  battery: 82, charging: true, batteryFullIn: 35, cellBars: 3, cellType: "LTE", wifiBars: 3, wide: true },
                { screenData: { aspect: 0.47, cutouts: [{ x: 0.3, y: 0, w: 0.4, h: 0.035 }] },
                  battery: 18, cellBars: 1, cellType: "5G", wifiBars: -1, accent: "#7B5CD6" },
                { screenData: { aspect: 0.46, cutout_path: "M0.42 0.012 H0.58 A0.02 0.01 0 0 1 0.58 0.04 H0.42 A0.02 0.01 0 0 1 0.42 0.012 Z" },
                  battery: 55, wifiBars: 2, accent: "#2E8B57" },
                { kind: "tablet", battery: 100, wifiBars: 3 },
                { screenData: { aspect: 0.46 }, battery: 40, online: false },
            ]
            for (const props of phones)
                verify(createTemporaryObject(artComponent, gallery, props) !== null)
            Frames.drawn(this, gallery)
            verify(Fixture.savePng(root, Fixture.screenshotDir() + "/home-phone-art.png"))
        }
    }
}
