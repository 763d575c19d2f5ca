import QtQuick
import QtTest
import app.vellumtide
import app.vellumtide.testing
import "Frames.js" as Frames

// The nearby LocalSend card: its header count, each device's icon and second line, "Send files" naming the
// device it was pressed on, Refresh reaching the controller, and the page showing the card only while
// LocalSend is on with a device listed.
Item {
    id: root
    width: 1100
    height: 800

    Rectangle {
        anchors.fill: parent
        color: Theme.surface
    }

    QtObject {
        id: controller
        property int currentDevice: 0
        property string currentPage: "home"
        property bool localsendEnabled: true
        property bool localsendReceiving: true
        property var localsendPeers: []
        property int refreshes: 0
        function refreshLocalsend() { refreshes += 1 }
    }
    QtObject {
        id: fakeList
        property var calls: []
        property int count: 0
        property var sendQueue: []
        function send(device, urls) { calls = calls.concat(["send " + device + " " + urls.join(",")]) }
    }
    ListModel { id: noPhones }

    readonly property var three: [
        { alias: "Studio Mac", deviceModel: "", deviceType: "desktop", fingerprint: "f1", id: "id-1", ip: "192.168.1.20", port: 53317, protocol: "https" },
        { alias: "", deviceModel: "Pixel 8", deviceType: "mobile", fingerprint: "f2", id: "id-2", ip: "192.168.1.21", port: 53317, protocol: "https" },
        { alias: "Tab", deviceModel: "", deviceType: "tablet", fingerprint: "f3", id: "id-3", ip: "", port: 53317, protocol: "http" },
    ]

    Component {
        id: cardComponent
        LocalSendCard {
            width: 520
            localsend: controller
        }
    }

    TestCase {
        name: "HomeLocalSend"
        when: windowShown

        function init() {
            controller.localsendEnabled = true
            controller.localsendPeers = []
            controller.refreshes = 0
            fakeList.calls = []
        }

        function test_header_counts_the_devices_data() {
            return [ { tag: "one", peers: root.three.slice(0, 1), text: "LocalSend nearby · 1" },
                     { tag: "three", peers: root.three, text: "LocalSend nearby · 3" } ]
        }
        function test_header_counts_the_devices(data) {
            const card = createTemporaryObject(cardComponent, root, { peers: data.peers })
            compare(findChild(card, "localsendHeader").text, data.text)
            verify(findChild(card, "localsendReceivingDot").online)
        }

        // A network full of devices makes rows for the first few only; the header and a line below count the rest.
        function test_a_long_list_shows_its_first_rows_and_counts_the_rest() {
            const many = []
            for (let i = 0; i < 300; ++i)
                many.push({ alias: "Device " + i, deviceType: "desktop", id: "id" + i, ip: "10.0.0." + (i % 250) })
            const card = createTemporaryObject(cardComponent, root, { peers: many })
            Frames.drawn(this, card)
            compare(findChild(card, "localsendHeader").text, "LocalSend nearby · 300")
            verify(findRow(card, card.shownLimit - 1) !== null)
            compare(findRow(card, card.shownLimit), null)
            const more = findChild(card, "localsendMore")
            verify(more.visible)
            compare(more.text, (300 - card.shownLimit) + " more nearby")
            card.peers = root.three
            verify(!more.visible)
        }

        // Phones and tablets get the phone icon, anything else the computer; the second line joins model and
        // address with a dot only when both are there; a device without a name is a "Nearby device".
        function test_each_row_names_the_device_data() {
            return [ { tag: "computer with address", index: 0, title: "Studio Mac", second: "192.168.1.20", icon: Icons.laptop },
                     { tag: "phone without name", index: 1, title: "Nearby device", second: "Pixel 8 · 192.168.1.21", icon: Icons.phone },
                     { tag: "tablet without address", index: 2, title: "Tab", second: "", icon: Icons.phone } ]
        }
        function test_each_row_names_the_device(data) {
            const card = createTemporaryObject(cardComponent, root, { peers: root.three })
            Frames.drawn(this, card)
            const row = findRow(card, data.index)
            verify(row !== null)
            compare(row.handheld, data.icon === Icons.phone)
            compare(row.second, data.second)
            const texts = row.children[1].children
            compare(texts[0].text, data.title)
        }

        function findRow(item, index) {
            let seen = 0
            function walk(node) {
                for (let i = 0; i < node.children.length; ++i) {
                    const child = node.children[i]
                    if (child.objectName === "localsendPeer") {
                        if (seen === index) return child
                        seen += 1
                    }
                    const deeper = walk(child)
                    if (deeper) return deeper
                }
                return null
            }
            return walk(item)
        }

        function test_send_files_asks_for_the_device_it_was_pressed_on() {
            const card = createTemporaryObject(cardComponent, root, { peers: root.three })
            const asked = signalSpy.createObject(card, { target: card, signalName: "sendRequested" })
            Frames.drawn(this, card)
            mouseClick(findChild(findRow(card, 1), "localsendSend"))
            mouseClick(findChild(findRow(card, 0), "localsendSend"))
            compare(asked.count, 2)
            compare(asked.signalArguments[0][0], "id-2")
            compare(asked.signalArguments[1][0], "id-1")
        }

        function test_refresh_asks_the_controller() {
            const card = createTemporaryObject(cardComponent, root, { peers: root.three })
            Frames.drawn(this, card)
            // Under load a click sent at once after the case before could reach no button at all: the pointer is
            // brought over the button first, and the click goes once the button knows it is there.
            const refresh = findChild(card, "localsendRefresh")
            mouseMove(refresh)
            tryVerify(() => refresh.hovered, 5000, "the pointer never reached the button")
            mouseClick(refresh)
            compare(controller.refreshes, 1)
        }

        // On the page: made and shown with a device while LocalSend is on; gone at once when it is switched off.
        function test_page_shows_the_card_only_while_on_with_a_device() {
            const page = createTemporaryObject(Qt.createComponent("qrc:/qt/qml/app/vellumtide/qml/pages/HomePage.qml"),
                                               root, { width: 1000, height: 760, devices: noPhones,
                                                       transfers: fakeList, bridge: controller,
                                                       localsend: controller })
            verify(page !== null)
            compare(findChild(page, "localsendCard"), null, "the card was made with no device to show")
            controller.localsendPeers = root.three.slice(0, 1)
            tryVerify(() => findChild(page, "localsendCard") !== null, 2000, "the card never came")
            const card = findChild(page, "localsendCard")
            tryCompare(card, "visible", true)
            Frames.drawn(this, page)
            verify(Fixture.savePng(page, Fixture.screenshotDir() + "/home-localsend-card.png"))
            controller.localsendEnabled = false
            compare(card.visible, false)
        }

        // The picker's choice goes to the device the card asked for, and a cancelled picker sends nothing.
        function test_chosen_files_go_to_the_device_asked_for() {
            const page = createTemporaryObject(Qt.createComponent("qrc:/qt/qml/app/vellumtide/qml/pages/HomePage.qml"),
                                               root, { width: 1000, height: 760, devices: noPhones,
                                                       transfers: fakeList, bridge: controller,
                                                       localsend: controller })
            // The pickers are made on the first ask.
            compare(findChild(page, "localsendFilePicker"), null, "a picker was made before any was asked for")
            verify(page.filePickers() !== null)
            const picker = findChild(page, "localsendFilePicker")
            verify(picker !== null)
            picker.targetDeviceId = "id-3"
            picker.rejected()
            compare(fakeList.calls, [])
            // (The picker itself is the platform's; the runner has none, so it is not opened here.)
            picker.targetDeviceId = "id-2"
            page.sendToLocalsend(picker.targetDeviceId, ["file:///tmp/a.txt"])
            page.sendToLocalsend("id-1", [])
            compare(fakeList.calls, ["send id-2 file:///tmp/a.txt"])
        }
    }

    Component {
        id: signalSpy
        SignalSpy {}
    }
}
