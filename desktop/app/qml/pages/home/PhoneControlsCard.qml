import QtQuick
import app.vellumtide

// "Phone controls": the quick settings of one phone that this PC can change. What it shows is the phone's last
// reported toggle state; every change goes through `setPhoneToggle`, which shows it at once and puts the
// reported state back when the phone refuses. Shown only while the phone is online and has reported its toggles.
Card {
    id: card

    property var bridge: AppController
    property var deviceActions: Devices
    property var preferences: Preferences
    property var media: MediaList
    property string deviceId: ""
    property string deviceName: ""
    property bool online: false
    // The device home's feature look-up (`featureState` of this phone).
    property var featureOf: function(key) { return ({}) }
    // Escape cancels the Wi‑Fi confirmation only while the page is the active one.
    property bool pageActive: true

    property bool expanded: false
    property bool confirmWifiOff: false
    // What the user last asked of the hotspot: the phone never reports it.
    property bool hotspotActive: false
    property var hoveredLockedFeature: null

    readonly property var toggleState: {
        const rev = bridge.phoneTogglesRevision
        if (rev < 0)
            return null
        const state = typeof deviceActions.phoneToggles === "function" ? deviceActions.phoneToggles(deviceId) : null
        // An empty record: the phone has reported nothing yet.
        return state !== null && typeof state === "object" && Object.keys(state).length > 0 ? state : null
    }
    readonly property bool hasFlashlight: toggleState !== null && toggleState.flashlight !== undefined && toggleState.flashlight !== null
    readonly property var activeLockFeature: hoveredLockedFeature && hoveredLockedFeature.state === "locked" ? hoveredLockedFeature : ({})
    readonly property var dndFeature: featureOf("toggles.dnd")
    readonly property var flashlightFeature: featureOf("toggles.flashlight")
    readonly property var ringerFeature: featureOf("toggles.ringer")
    readonly property var volumeFeature: featureOf("toggles.volume")
    readonly property var brightnessFeature: featureOf("toggles.brightness")
    readonly property var wifiFeature: featureOf("toggles.wifi")
    readonly property var bluetoothFeature: featureOf("toggles.bluetooth")
    readonly property string playOnPhoneState: media && typeof media.playOnPhoneState === "string" ? media.playOnPhoneState : "off"
    readonly property string phoneSoundState: media && typeof media.phoneSoundState === "string" ? media.phoneSoundState : "off"
    readonly property string phoneSoundName: media && typeof media.phoneSoundName === "string" ? media.phoneSoundName : ""

    function send(id, value) {
        deviceActions.setPhoneToggle(deviceId, id, value)
    }
    // A locked toggle explains itself once; activated again (or another one) the explanation goes or changes.
    function showLock(feature) {
        hoveredLockedFeature = hoveredLockedFeature === feature ? ({}) : feature
    }
    function toggleHotspot() {
        hotspotActive = !hotspotActive
        send("hotspot", hotspotActive ? "true" : "false")
    }

    objectName: "phoneControls"
    readonly property bool shown: online && toggleState !== null
    visible: shown
    onVisibleChanged: if (!visible) confirmWifiOff = false

    Connections {
        target: card.deviceActions
        ignoreUnknownSignals: true
        function onPhoneToggleFailed(device, id) {
            if (device === card.deviceId && id === "hotspot")
                card.hotspotActive = !card.hotspotActive
        }
    }
    Shortcut {
        sequence: "Escape"
        enabled: card.pageActive && card.confirmWifiOff
        onActivated: card.confirmWifiOff = false
    }

    // The rows are made while the card shows: most of the time the phone has reported nothing yet.
    Loader {
        width: parent.width
        active: card.shown
        sourceComponent: Column {
            width: parent.width
            spacing: 12

            Item {
                width: parent.width
                height: 24
                Txt {
                    anchors.verticalCenter: parent.verticalCenter
                    role: "label"
                    muted: true
                    text: qsTr("Phone controls")
                }
                Button {
                    objectName: "soundDisplayButton"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: card.expanded ? qsTr("Less") : qsTr("Sound & display")
                    variant: "text"
                    size: "sm"
                    onClicked: card.expanded = !card.expanded
                }
            }

            Row {
                id: toggleRow
                objectName: "toggleRow"
                width: parent.width
                spacing: 6
                readonly property int count: card.hasFlashlight ? 5 : 4
                readonly property real cell: (width - spacing * (count - 1)) / count

                QuickToggleButton {
                    objectName: "dndToggle"
                    width: toggleRow.cell
                    iconPath: Icons.moon
                    shortTitle: qsTr("DND")
                    label: qsTr("Do Not Disturb")
                    active: card.toggleState !== null && !!card.toggleState.dnd
                    feature: card.dndFeature
                    onClicked: card.send("dnd", active ? "false" : "true")
                    onLockedClicked: card.showLock(feature)
                }
                QuickToggleButton {
                    objectName: "flashlightToggle"
                    visible: card.hasFlashlight
                    width: toggleRow.cell
                    iconPath: Icons.flashlight
                    shortTitle: qsTr("Torch")
                    label: qsTr("Flashlight")
                    active: card.toggleState !== null && card.toggleState.flashlight === true
                    feature: card.flashlightFeature
                    onClicked: card.send("flashlight", active ? "false" : "true")
                    onLockedClicked: card.showLock(feature)
                }
                QuickToggleButton {
                    objectName: "wifiToggle"
                    width: toggleRow.cell
                    iconPath: Icons.wifi
                    shortTitle: qsTr("Wi‑Fi")
                    label: qsTr("Wi‑Fi")
                    active: card.toggleState !== null && !!card.toggleState.wifi
                    feature: card.wifiFeature
                    // Turning Wi‑Fi off can cut the phone's link to this PC: asked first.
                    onClicked: if (active) card.confirmWifiOff = true; else card.send("wifi", "true")
                    onLockedClicked: card.showLock(feature)
                }
                QuickToggleButton {
                    objectName: "bluetoothToggle"
                    width: toggleRow.cell
                    iconPath: Icons.bluetooth
                    shortTitle: qsTr("BT")
                    label: qsTr("Bluetooth")
                    active: card.toggleState !== null && !!card.toggleState.bluetooth
                    feature: card.bluetoothFeature
                    onClicked: card.send("bluetooth", active ? "false" : "true")
                    onLockedClicked: card.showLock(feature)
                }
                QuickToggleButton {
                    objectName: "hotspotToggle"
                    width: toggleRow.cell
                    iconPath: Icons.globe
                    shortTitle: qsTr("Hotspot")
                    label: qsTr("Instant Hotspot")
                    active: card.hotspotActive
                    feature: card.wifiFeature
                    onClicked: card.toggleHotspot()
                    onLockedClicked: card.showLock(feature)
                }
            }

            SwitchBar {
                objectName: "phoneAsSpeaker"
                width: parent.width
                iconPath: Icons.speaker
                title: qsTr("Phone as speaker")
                checked: !!card.preferences.streamPcAudioToPhone
                caption: checked ? qsTr("Streaming PC audio") : ""
                onToggled: on => card.preferences.streamPcAudioToPhone = on
            }
            SwitchBar {
                objectName: "playOnPhone"
                readonly property bool canPlay: !!(card.media && card.media.canPlayOnPhone)
                readonly property string who: card.media && typeof card.media.playOnPhoneName === "string" ? card.media.playOnPhoneName : ""
                width: parent.width
                enabled: card.playOnPhoneState !== "off" || canPlay
                iconPath: Icons.video
                title: qsTr("Play on phone")
                checked: card.playOnPhoneState !== "off"
                caption: card.playOnPhoneState === "watching" ? qsTr("Watching on %1").arg(who)
                       : card.playOnPhoneState === "asking" ? qsTr("Tap the notification on %1").arg(who)
                       : canPlay ? "" : qsTr("Play a video on this PC first")
                onToggled: on => { if (card.media && typeof card.media.setPlayOnPhone === "function") card.media.setPlayOnPhone(on) }
            }
            SwitchBar {
                objectName: "phoneSound"
                visible: card.phoneSoundState !== "off" || card.phoneSoundName !== ""
                width: parent.width
                iconPath: Icons.music
                title: qsTr("Phone sound on this PC")
                checked: card.phoneSoundState !== "off"
                caption: card.phoneSoundState === "playing" ? qsTr("Playing %1's sound").arg(card.phoneSoundName)
                       : card.phoneSoundState === "asking" ? qsTr("Allow it on %1").arg(card.phoneSoundName) : ""
                onToggled: on => { if (card.media && typeof card.media.setPhoneSound === "function") card.media.setPhoneSound(on) }
            }

            LockChip {
                objectName: "controlsLock"
                visible: shownLabel !== ""
                feature: card.activeLockFeature
            }

            Rectangle {
                objectName: "wifiOffConfirm"
                visible: card.confirmWifiOff && card.toggleState !== null && !!card.toggleState.wifi
                width: parent.width
                height: visible ? confirmRow.implicitHeight + 20 : 0
                radius: Theme.radiusMd
                color: Theme.inkstone ? "transparent" : Theme.surfaceContainerHigh
                border.width: 1
                border.color: Theme.outlineVariant
                Row {
                    id: confirmRow
                    x: 12
                    y: 10
                    width: parent.width - 24
                    spacing: 8
                    Txt {
                        width: parent.width - cancelWifi.width - turnOff.width - 16
                        anchors.verticalCenter: parent.verticalCenter
                        wrapMode: Text.WordWrap
                        text: qsTr("Turning off Wi‑Fi may disconnect %1.").arg(card.deviceName)
                    }
                    Button {
                        id: cancelWifi
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Cancel")
                        variant: "text"
                        size: "sm"
                        onClicked: card.confirmWifiOff = false
                    }
                    Button {
                        id: turnOff
                        objectName: "turnOffWifi"
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Turn off")
                        variant: "tonal"
                        size: "sm"
                        onClicked: {
                            card.confirmWifiOff = false
                            card.send("wifi", "false")
                        }
                    }
                }
            }

            Column {
                objectName: "soundDisplay"
                visible: card.expanded
                width: parent.width
                spacing: 12
                Segmented {
                    objectName: "ringerMode"
                    width: parent.width
                    enabled: card.ringerFeature.state === "available" || card.ringerFeature.state === "partial"
                    opacity: enabled ? 1 : 0.5
                    options: [
                        { value: "ring", label: qsTr("Ring") },
                        { value: "vibrate", label: qsTr("Vibrate") },
                        { value: "silent", label: qsTr("Silent") }
                    ]
                    value: card.toggleState !== null && typeof card.toggleState.ringer === "string" ? card.toggleState.ringer : "ring"
                    onPicked: mode => card.send("ringer", mode)
                }
                LockChip {
                    visible: card.ringerFeature.state === "locked" && shownLabel !== ""
                    feature: card.ringerFeature
                }
                ToggleSlider {
                    objectName: "volumeSlider"
                    width: parent.width
                    deviceId: card.deviceId
                    toggleId: "volume"
                    title: qsTr("Volume")
                    iconPath: shownValue === 0 ? Icons.soundOff : Icons.speaker
                    phoneValue: card.toggleState !== null && typeof card.toggleState.volume === "number" ? card.toggleState.volume : 0
                    feature: card.volumeFeature
                    sink: card.deviceActions
                }
                ToggleSlider {
                    objectName: "brightnessSlider"
                    width: parent.width
                    deviceId: card.deviceId
                    toggleId: "brightness"
                    title: qsTr("Brightness")
                    iconPath: Icons.brightness
                    phoneValue: card.toggleState !== null && typeof card.toggleState.brightness === "number" ? card.toggleState.brightness : 0
                    feature: card.brightnessFeature
                    sink: card.deviceActions
                }
            }
        }
    }
}
