import QtQuick
import QtTest
import app.vellumtide

// The phone controls card: when it shows, how many toggles, what each sends, the Wi‑Fi confirmation, the
// hotspot that only the card remembers, locked toggles explaining themselves, and the ringer segments.
Item {
    width: 520
    height: 700

    QtObject {
        id: bridge
        property int phoneTogglesRevision: 0
        property var toggles: ({})
        property var sent: []
        signal phoneToggleFailed(string device, string id)
        function phoneToggles(device) { return device === "dev" ? toggles : ({}) }
        function setPhoneToggle(device, id, value) { sent = sent.concat([id + "=" + value]) }
        function report(state) { toggles = state; phoneTogglesRevision += 1 }
    }
    QtObject {
        id: prefs
        property bool streamPcAudioToPhone: false
    }
    QtObject {
        id: media
    }
    property var features: ({})

    PhoneControlsCard {
        id: card
        width: 480
        bridge: bridge
        deviceActions: bridge
        preferences: prefs
        media: media
        deviceId: "dev"
        deviceName: "Aster"
        online: true
        featureOf: key => features[key] !== undefined ? features[key] : ({ state: "available" })
    }

    TestCase {
        name: "PhoneControlsCard"
        when: windowShown

        readonly property var all: ({ dnd: false, ringer: "ring", flashlight: false, volume: 40, brightness: 60, wifi: true, bluetooth: false })
        function allWith(change) { return Object.assign({}, all, change) }

        function init() {
            features = ({})
            card.online = true
            card.expanded = false
            card.confirmWifiOff = false
            card.hotspotActive = false
            card.hoveredLockedFeature = null
            bridge.report(all)
            bridge.sent = []
            // Clicks land where the row has placed its buttons.
            waitForItemPolished(child("toggleRow"))
        }
        function child(name) {
            const found = findChild(card, name)
            verify(found !== null, name)
            return found
        }

        function test_shown_only_online_with_a_report_data() {
            return [
                { tag: "online, reported", online: true, state: all, shown: true },
                { tag: "offline", online: false, state: all, shown: false },
                { tag: "nothing reported", online: true, state: ({}), shown: false },
                { tag: "no record at all", online: true, state: undefined, shown: false },
            ]
        }
        function test_shown_only_online_with_a_report(data) {
            card.online = data.online
            bridge.report(data.state)
            compare(card.visible, data.shown)
        }

        function test_five_toggles_with_a_flashlight_four_without_data() {
            return [
                { tag: "flashlight false", state: all, count: 5 },
                { tag: "no flashlight field", state: { dnd: false, ringer: "ring", volume: 4, brightness: 6, wifi: false, bluetooth: false }, count: 4 },
            ]
        }
        function test_five_toggles_with_a_flashlight_four_without(data) {
            bridge.report(data.state)
            const row = child("toggleRow")
            waitForItemPolished(row)
            compare(row.count, data.count)
            compare(child("flashlightToggle").visible, data.count === 5)
            const width = child("dndToggle").width
            compare(width, (row.width - 6 * (data.count - 1)) / data.count)
        }

        function test_each_toggle_sends_the_opposite_of_what_it_shows_data() {
            return [
                { tag: "dnd off", name: "dndToggle", state: all, sent: ["dnd=true"] },
                { tag: "dnd on", name: "dndToggle", state: allWith({ dnd: true }), sent: ["dnd=false"] },
                { tag: "flashlight", name: "flashlightToggle", state: all, sent: ["flashlight=true"] },
                { tag: "bluetooth", name: "bluetoothToggle", state: all, sent: ["bluetooth=true"] },
                { tag: "wifi off turns on at once", name: "wifiToggle", state: allWith({ wifi: false }), sent: ["wifi=true"] },
                { tag: "wifi on only asks", name: "wifiToggle", state: all, sent: [] },
            ]
        }
        function test_each_toggle_sends_the_opposite_of_what_it_shows(data) {
            bridge.report(data.state)
            waitForItemPolished(child("toggleRow"))
            mouseClick(child(data.name))
            compare(bridge.sent, data.sent)
        }

        function test_wifi_off_is_confirmed_first() {
            mouseClick(child("wifiToggle"))
            verify(child("wifiOffConfirm").visible)
            compare(bridge.sent, [])
            mouseClick(child("turnOffWifi"))
            compare(bridge.sent, ["wifi=false"])
            verify(!card.confirmWifiOff)
            // Asked again, then the card hides (the phone went away): the question is dropped.
            mouseClick(child("wifiToggle"))
            verify(card.confirmWifiOff)
            card.online = false
            verify(!card.confirmWifiOff)
        }

        function test_hotspot_is_what_was_asked_and_a_failure_flips_it_back() {
            const hotspot = child("hotspotToggle")
            mouseClick(hotspot)
            mouseClick(hotspot)
            compare(bridge.sent, ["hotspot=true", "hotspot=false"])
            mouseClick(hotspot)
            verify(hotspot.active)
            bridge.phoneToggleFailed("other", "hotspot")
            bridge.phoneToggleFailed("dev", "wifi")
            verify(hotspot.active)
            bridge.phoneToggleFailed("dev", "hotspot")
            verify(!hotspot.active)
        }

        function test_a_locked_toggle_explains_itself_until_activated_again() {
            const locked = { state: "locked", action: "grantPermission", target: "dnd_access" }
            features = ({ "toggles.dnd": locked, "toggles.bluetooth": { state: "partial" } })
            const chip = child("controlsLock")
            mouseClick(child("dndToggle"))
            compare(bridge.sent, [])
            verify(chip.visible)
            compare(card.activeLockFeature, locked)
            mouseClick(child("dndToggle"))
            verify(!chip.visible)
            // A partial one is drawn locked but shows nothing.
            mouseClick(child("bluetoothToggle"))
            verify(!chip.visible)
            compare(bridge.sent, [])
        }

        function test_ringer_segments_send_even_the_selected_mode() {
            mouseClick(child("soundDisplayButton"))
            verify(child("soundDisplay").visible)
            const ringer = child("ringerMode")
            compare(ringer.value, "ring")
            ringer.picked("ring")
            ringer.picked("silent")
            compare(bridge.sent, ["ringer=ring", "ringer=silent"])
            features = ({ "toggles.ringer": { state: "unsupported" } })
            verify(!ringer.enabled)
        }
    }
}
