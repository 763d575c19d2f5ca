import QtQuick
import QtTest
import app.vellumtide
import app.vellumtide.testing
import "../../qml/components/TransferFormat.js" as Format
import "Frames.js" as Frames

// The transfer row's status line and actions by status, the queue card's detail line, and files dropped on
// the home page going to the phone shown.
Item {
    id: root
    width: 1100
    height: 800

    Rectangle {
        anchors.fill: parent
        color: Theme.surface
    }

    QtObject {
        id: fakeList
        property var calls: []
        property int count: 0
        property int active: 0
        property int waitingCount: 0
        property bool hasFailedOrExpiredQueue: false
        property var sendQueue: []
        function record(what) { calls = calls.concat([what]) }
        function send(device, urls) { record("send " + device + " " + urls.join(",")) }
        function sendDropped(device, urls) { record("send " + device + " " + urls.join(",")); return urls.length }
        function cancel(id) { record("cancel " + id) }
        function pause(id) { record("pause " + id) }
        function resume(id) { record("resume " + id) }
        function open(id) { record("open " + id) }
        function showInFolder(id) { record("show " + id) }
    }

    Component {
        id: itemComponent
        TransferItem {
            width: 500
            list: fakeList
            transferId: "t1"
            deviceName: "Pixel"
            incoming: false
            recording: false
            title: "a.txt"
            total: 2048
            done: 1024
            progress: 0.5
            rate: 0
            status: "running"
            reason: ""
            savedPath: ""
        }
    }

    // A phone list and a controller as the page reads them.
    ListModel {
        id: phones
        ListElement {
            deviceId: "phone-1"; name: "Pixel"; rawName: "Pixel"; hasNickname: false; os: "Android"; osVersion: "14"; model: ""; online: true
            path: "lan"; rttMs: 8; battery: 64; charging: false; batteryFullIn: -1; lastSeen: 0; reconnect: true
            kind: "phone"; accent: ""; screen: ""; cellBars: -1; cellType: ""; wifiBars: -1
        }
    }
    ListModel {
        id: noPhones
    }
    ListModel {
        id: twoPhones
        ListElement {
            deviceId: "phone-1"; name: "Pixel 8"; rawName: "Pixel 8"; hasNickname: false; os: "Android"; osVersion: "14"; model: "Pixel 8"; online: true
            path: "usb"; rttMs: 3; battery: 81; charging: true; batteryFullIn: 40; lastSeen: 0; reconnect: true
            kind: "phone"; accent: ""; screen: ""; cellBars: -1; cellType: ""; wifiBars: -1
        }
        ListElement {
            deviceId: "phone-2"; name: "Work phone"; rawName: "Galaxy A54"; hasNickname: true; os: "Android"; osVersion: "13"; model: ""; online: false
            path: "offline"; rttMs: -1; battery: -1; charging: false; batteryFullIn: -1; lastSeen: 0; reconnect: true
            kind: "phone"; accent: ""; screen: ""; cellBars: -1; cellType: ""; wifiBars: -1
        }
    }
    // One device of each kind, for the switcher's chips.
    ListModel {
        id: everyKind
        ListElement { deviceId: "d-phone"; name: "Pixel"; kind: "phone"; online: true; path: "lan"; rttMs: 1; battery: -1; charging: false; batteryFullIn: -1; lastSeen: 0; reconnect: true; accent: ""; screen: ""; cellBars: -1; cellType: ""; wifiBars: -1; rawName: "Pixel"; hasNickname: false; os: "Android"; osVersion: "14"; model: "" }
        ListElement { deviceId: "d-tablet"; name: "Tab"; kind: "tablet"; online: true; path: "lan"; rttMs: 1; battery: -1; charging: false; batteryFullIn: -1; lastSeen: 0; reconnect: true; accent: ""; screen: ""; cellBars: -1; cellType: ""; wifiBars: -1; rawName: "Tab"; hasNickname: false; os: "Android"; osVersion: "14"; model: "" }
        ListElement { deviceId: "d-laptop"; name: "Book"; kind: "laptop"; online: false; path: "offline"; rttMs: -1; battery: -1; charging: false; batteryFullIn: -1; lastSeen: 0; reconnect: true; accent: ""; screen: ""; cellBars: -1; cellType: ""; wifiBars: -1; rawName: "Book"; hasNickname: false; os: ""; osVersion: ""; model: "" }
        ListElement { deviceId: "d-desktop"; name: "Tower"; kind: "desktop"; online: false; path: "offline"; rttMs: -1; battery: -1; charging: false; batteryFullIn: -1; lastSeen: 0; reconnect: true; accent: ""; screen: ""; cellBars: -1; cellType: ""; wifiBars: -1; rawName: "Tower"; hasNickname: false; os: ""; osVersion: ""; model: "" }
        ListElement { deviceId: "d-unknown"; name: "Thing"; kind: "unknown"; online: false; path: "offline"; rttMs: -1; battery: -1; charging: false; batteryFullIn: -1; lastSeen: 0; reconnect: true; accent: ""; screen: ""; cellBars: -1; cellType: ""; wifiBars: -1; rawName: "Thing"; hasNickname: false; os: ""; osVersion: ""; model: "" }
    }
    QtObject {
        id: controller
        property int currentDevice: 0
        property string currentPage: "home"
    }

    // A controller whose phone reports its toggles and whose capabilities arrive later.
    QtObject {
        id: capsController
        property int currentDevice: 0
        property string currentPage: "home"
        property int capsRevision: 0
        property int togglesRevision: 0
        property int phoneTogglesRevision: 0
        property var states: ({})
        function featureState(device, key) { return states[key] !== undefined ? { state: states[key] } : { state: "unknown" } }
        function phoneToggles(device) {
            return { dnd: false, ringer: "ring", volume: 40, brightness: 60, wifi: true, bluetooth: false }
        }
    }

    TestCase {
        name: "HomeTransfers"
        when: windowShown

        function init() {
            fakeList.calls = []
            capsController.currentDevice = 0
            capsController.states = ({})
        }

        function test_status_line_data() {
            return [
                { tag: "requested unnamed", status: "requested", deviceName: "", total: 2048,
                  text: "Nearby device wants to send this · 2.0 KB" },
                { tag: "waiting outgoing", status: "waiting", text: "Waiting for Pixel" },
                { tag: "waiting incoming", status: "waiting", incoming: true, text: "Paused; continues when Pixel is back" },
                { tag: "running no rate", status: "running", text: "1.0 KB of 2.0 KB" },
                { tag: "running with rate", status: "running", total: 10485760, done: 0, rate: 1048576,
                  text: "0 B of 10 MB · 1.0 MB/s · 10 s left" },
                { tag: "paused", status: "paused", text: "Paused · 1.0 KB of 2.0 KB" },
                { tag: "done outgoing", status: "done", text: "Sent to Pixel · 2.0 KB" },
                { tag: "done incoming", status: "done", incoming: true, text: "From Pixel · 2.0 KB" },
                { tag: "cancelled", status: "cancelled", text: "Cancelled" },
                { tag: "failed unreachable", status: "failed", reason: "unreachable", text: "Couldn't reach Pixel" },
                { tag: "failed integrity", status: "failed", reason: "integrity",
                  text: "Integrity check failed · partial file kept to resume" },
                { tag: "failed other", status: "failed", reason: "other", text: "Didn't go through" },
            ]
        }
        function test_status_line(data) {
            const item = createTemporaryObject(itemComponent, root, {
                status: data.status,
                incoming: data.incoming === true,
                deviceName: data.deviceName !== undefined ? data.deviceName : "Pixel",
                total: data.total !== undefined ? data.total : 2048,
                done: data.done !== undefined ? data.done : 1024,
                rate: data.rate !== undefined ? data.rate : 0,
                reason: data.reason !== undefined ? data.reason : ""
            })
            compare(findChild(item, "transferStatus").text, data.text)
        }

        function test_actions_data() {
            return [
                { tag: "running", status: "running", shown: ["pauseButton", "cancelButton"] },
                { tag: "waiting", status: "waiting", shown: ["pauseButton", "cancelButton"] },
                { tag: "paused", status: "paused", shown: ["resumeButton", "cancelButton"] },
                { tag: "received", status: "done", incoming: true, savedPath: "/tmp/a.txt",
                  shown: ["openButton", "showInFolderButton"] },
                { tag: "sent", status: "done", shown: [] },
                { tag: "failed", status: "failed", shown: [] },
                { tag: "cancelled", status: "cancelled", shown: [] },
            ]
        }
        function test_actions(data) {
            const item = createTemporaryObject(itemComponent, root, {
                status: data.status, incoming: data.incoming === true,
                savedPath: data.savedPath !== undefined ? data.savedPath : ""
            })
            for (const name of ["acceptButton", "declineButton", "openButton", "showInFolderButton", "pauseButton",
                                "resumeButton", "cancelButton"])
                compare(findChild(item, name).visible, data.shown.indexOf(name) >= 0, name)
        }

        function test_cancel_calls_the_list() {
            const item = createTemporaryObject(itemComponent, root, { status: "running" })
            Frames.drawn(this, item)
            mouseClick(findChild(item, "cancelButton"))
            compare(fakeList.calls, ["cancel t1"])
        }

        function test_queue_line_data() {
            return [
                { tag: "sending sized", status: "sending", total: 100, progress: 0.424, text: "Sending to Pixel · 42%" },
                { tag: "sending unsized", status: "sending", total: 0, text: "Sending to Pixel…" },
                { tag: "failed", status: "failed", reason: "Transfer failed after 5 attempts",
                  text: "Failed · Transfer failed after 5 attempts" },
                { tag: "expired", status: "expired", reason: "Expired (waited more than 7 days)",
                  text: "Expired (waited more than 7 days)" },
                { tag: "expired no reason", status: "expired", text: "Expired" },
                { tag: "waiting sized", status: "waiting", total: 1536, text: "Waiting for Pixel · 1.5 KB" },
                { tag: "waiting unsized", status: "waiting", total: 0, text: "Waiting for Pixel" },
            ]
        }
        function test_queue_line(data) {
            compare(Format.queueLine(data.status, data.reason || "", "Pixel", data.total || 0, data.progress || 0), data.text)
        }

        function test_size_text_data() {
            return [
                { tag: "bytes", bytes: 1023, text: "1023 B" },
                { tag: "one decimal below ten", bytes: 1536, text: "1.5 KB" },
                { tag: "whole from ten", bytes: 10 * 1048576, text: "10 MB" },
                { tag: "tera is the last", bytes: 2048 * 1099511627776, text: "2048 TB" },
            ]
        }
        function test_size_text(data) {
            compare(Format.sizeText(data.bytes), data.text)
        }

        function test_screens_data() {
            return [
                { tag: "no phone", model: noPhones, name: "home-no-phone", width: 900, height: 640, card: "noPhoneCard" },
                { tag: "two phones", model: twoPhones, name: "home-two-phones", width: 1000, height: 760, card: "deviceChips" },
                { tag: "two phones minimum", model: twoPhones, name: "home-two-phones-min", width: 700, height: 520,
                  card: "deviceChips" },
            ]
        }
        // The page's states drawn for a person to look at: no phone leads to pairing; two phones get chips.
        function test_screens(data) {
            const page = createTemporaryObject(Qt.createComponent("qrc:/qt/qml/app/vellumtide/qml/pages/HomePage.qml"),
                                               root, { width: data.width, height: data.height, devices: data.model,
                                                       transfers: fakeList, bridge: controller })
            verify(page !== null)
            Frames.drawn(this, page)
            verify(findChild(page, data.card).visible)
            verify(Fixture.savePng(page, Fixture.screenshotDir() + "/" + data.name + ".png"))
        }

        // Capabilities that arrive after the phone's toggles unlock its controls without anything else changing.
        function test_controls_follow_the_capabilities() {
            capsController.states = ({})
            const page = createTemporaryObject(Qt.createComponent("qrc:/qt/qml/app/vellumtide/qml/pages/HomePage.qml"),
                                               root, { width: 1100, height: 800, devices: phones, transfers: fakeList,
                                                       bridge: capsController, deviceActions: capsController })
            verify(page !== null)
            // The phone's controls come a moment after the page's first picture.
            tryVerify(() => findChild(page, "bluetoothToggle") !== null, 2000, "the phone's controls never came")
            const bluetooth = findChild(page, "bluetoothToggle")
            verify(!bluetooth.available)
            // Changed in place: only the revision tells the page.
            capsController.states["toggles.bluetooth"] = "available"
            verify(!bluetooth.available)
            capsController.capsRevision += 1
            verify(bluetooth.available)
        }

        // Files dropped anywhere on the page go to the phone shown, as local file URLs; the drop area covers
        // the page while the phone shown takes files now or queues them.
        function test_drop_sends_to_the_phone_shown() {
            capsController.states = { "files.send": "available" }
            capsController.currentDevice = 0
            const page = createTemporaryObject(Qt.createComponent("qrc:/qt/qml/app/vellumtide/qml/pages/HomePage.qml"),
                                               root, { width: 900, height: 700, devices: phones, transfers: fakeList,
                                                       bridge: capsController, deviceActions: capsController })
            verify(page !== null)
            const area = findChild(page, "homeDropArea")
            tryVerify(() => area.enabled)
            compare(area.width, page.width)
            compare(area.height, page.height)
            page.dropped(true, ["file:///tmp/one.txt", "file:///tmp/folder"])
            page.dropped(false, ["file:///tmp/ignored"])
            compare(fakeList.calls, ["send phone-1 file:///tmp/one.txt,file:///tmp/folder"])
        }

        // Online, only an available send takes files; away, anything but a locked or unsupported one (the
        // files wait in the queue).
        function test_drop_only_where_the_phone_takes_files_data() {
            return [
                { tag: "online available", device: 0, state: "available", takes: true },
                { tag: "online partial", device: 0, state: "partial", takes: false },
                { tag: "online locked", device: 0, state: "locked", takes: false },
                { tag: "away available", device: 1, state: "available", takes: true },
                { tag: "away partial", device: 1, state: "partial", takes: true },
                { tag: "away locked", device: 1, state: "locked", takes: false },
                { tag: "away unsupported", device: 1, state: "unsupported", takes: false },
            ]
        }
        function test_drop_only_where_the_phone_takes_files(data) {
            capsController.states = { "files.send": data.state }
            capsController.currentDevice = data.device
            const page = createTemporaryObject(Qt.createComponent("qrc:/qt/qml/app/vellumtide/qml/pages/HomePage.qml"),
                                               root, { width: 900, height: 700, devices: twoPhones, transfers: fakeList,
                                                       bridge: capsController, deviceActions: capsController })
            verify(page !== null)
            tryCompare(page, "currentCanReceive", data.takes)
            compare(findChild(page, "homeDropArea").enabled, data.takes)
            page.dropped(true, ["file:///tmp/one.txt"])
            compare(fakeList.calls.length, data.takes ? 1 : 0)
            // A switch turned on later opens the page to drops.
            capsController.states = { "files.send": "available" }
            capsController.togglesRevision += 1
            tryCompare(page, "currentCanReceive", true)
        }

        // The switcher's chips, one per device in the list's order: a phone or a tablet shows the phone, anything
        // else the laptop; the device shown is the selected chip, and a click selects another.
        function test_device_chips_by_kind() {
            capsController.currentDevice = 1
            const page = createTemporaryObject(Qt.createComponent("qrc:/qt/qml/app/vellumtide/qml/pages/HomePage.qml"),
                                               root, { width: 900, height: 700, devices: everyKind, transfers: fakeList,
                                                       bridge: capsController, deviceActions: capsController })
            verify(page !== null)
            const flow = findChild(page, "deviceChips")
            verify(flow.visible)
            const chips = Array.from(flow.children).filter(c => c.objectName === "deviceChip")
            compare(chips.map(c => c.text), ["Pixel", "Tab", "Book", "Tower", "Thing"])
            compare(chips.map(c => c.iconPath === Icons.phone ? "phone" : c.iconPath === Icons.laptop ? "laptop" : "?"),
                    ["phone", "phone", "laptop", "laptop", "laptop"])
            compare(chips.map(c => c.selected), [false, true, false, false, false])
            mouseClick(chips[3])
            compare(capsController.currentDevice, 3)
            tryCompare(chips[3], "selected", true)
            verify(!chips[1].selected)
        }

        function test_no_drop_without_a_phone() {
            const page = createTemporaryObject(Qt.createComponent("qrc:/qt/qml/app/vellumtide/qml/pages/HomePage.qml"),
                                               root, { width: 900, height: 700, devices: noPhones, transfers: fakeList,
                                                       bridge: controller })
            verify(!findChild(page, "homeDropArea").enabled)
            page.dropped(true, ["file:///tmp/one.txt"])
            compare(fakeList.calls, [])
        }
    }
}
