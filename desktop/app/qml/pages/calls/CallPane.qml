import QtQuick
import app.vellumtide

// The calls page's right pane: the call of this phone in progress, the picked contact, the dialler and the PC
// call audio banner, centred in a column that scrolls when the window is short.
Flickable {
    id: rightPane

    required property Item host
    property alias dialled: dialPad.number

    clip: true
    boundsBehavior: Flickable.StopAtBounds
    contentHeight: Math.max(height, rightColumn.height + 2 * Theme.contentPadding)

    Column {
        id: rightColumn
        width: Math.min(380, rightPane.width - 2 * Theme.contentPadding)
        x: Math.max(Theme.contentPadding, (rightPane.width - width) / 2)
        y: Math.max(Theme.contentPadding, (rightPane.height - height) / 2)
        spacing: 16

        CallCard {
            width: parent.width
            visible: PhoneCall.active && PhoneCall.device === rightPane.host.deviceId
        }

        ContactCard {
            width: parent.width
            host: rightPane.host
        }

        DialPad {
            id: dialPad
            width: parent.width
            host: rightPane.host
        }

        // The PC's own call audio over Bluetooth, where the platform offers it; hidden while nothing says so.
        Card {
            id: hfpBannerCard
            objectName: "hfpBannerCard"
            width: parent.width
            visible: !PhoneCall.active && PhoneCall.hfpDetail !== ""
            Column {
                width: parent.width
                spacing: 8
                Row {
                    spacing: 8
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 16
                        height: 16
                        path: Icons.speaker
                        color: PhoneCall.hfpConnected ? Theme.primary : Theme.surfaceContentVariant
                    }
                    Txt {
                        anchors.verticalCenter: parent.verticalCenter
                        role: "label"
                        // Read out as the banner's title; the shared text control exposes nothing by itself.
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        text: PhoneCall.hfpConnected ? qsTr("PC call audio connected")
                            : PhoneCall.hfpAvailable ? qsTr("PC call audio ready") : qsTr("PC call audio (Bluetooth)")
                    }
                }
                Txt {
                    width: parent.width
                    role: "caption"
                    muted: true
                    wrapMode: Text.WordWrap
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    text: PhoneCall.hfpDetail
                }
                Button {
                    visible: !PhoneCall.hfpConnected
                    variant: "tonal"
                    size: "sm"
                    text: PhoneCall.hfpAvailable ? qsTr("Connect PC audio") : qsTr("Open Bluetooth settings")
                    onClicked: PhoneCall.hfpAvailable ? PhoneCall.connectPcAudio() : PhoneCall.openBluetoothSettings()
                }
            }
        }
    }
}
