import QtQuick
import app.vellumtide
import "PhoneShape.js" as PhoneShape

// The hero card of a device's home: the phone's outline with its battery ring, its name (with the nickname
// button beside it) and how it is reached, with the buttons that disconnect, reconnect or troubleshoot.
Card {
    required property Item host
    objectName: "heroCard"
    width: parent.width
    Row {
        width: parent.width
        spacing: 20
        PhoneArt {
            id: phoneArt
            objectName: "phoneArt"
            anchors.verticalCenter: parent.verticalCenter
            screenData: host.screenData
            kind: host.kind
            deviceId: host.deviceId
            accent: host.accent
            online: host.online
            battery: host.battery
            charging: host.charging
            batteryFullIn: host.batteryFullIn
            cellBars: host.cellBars
            cellType: host.cellType
            wifiBars: host.wifiBars
            canAnimateHero: host.canAnimateHero
            wide: host.wide
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 20 - phoneArt.width
            spacing: 6
            // The name, smaller as it gets longer and shrunk to fit, with its nickname button beside it.
            Row {
                objectName: "heroNameRow"
                width: parent.width
                spacing: 6
                Txt {
                    id: nameTxt
                    objectName: "heroName"
                    anchors.verticalCenter: parent.verticalCenter
                    role: "displaySmall"
                    size: host.nameSize(host.name)
                    width: Math.max(0, Math.min(implicitWidth, parent.width - editNicknameBtn.width - 6))
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: 16
                    elide: Text.ElideRight
                    text: host.name
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                IconButton {
                    id: editNicknameBtn
                    objectName: "editNicknameBtn"
                    anchors.verticalCenter: parent.verticalCenter
                    iconPath: Icons.edit
                    iconSize: 14
                    label: host.hasNickname ? qsTr("Change nickname") : qsTr("Set nickname")
                    onClicked: host.nicknameRequested(host.deviceId, host.name, host.rawName)
                }
            }
            Txt {
                width: parent.width
                visible: host.osVersion !== ""
                muted: true
                elide: Text.ElideRight
                text: qsTr("Android %1").arg(host.osVersion)
            }
            Flow {
                width: parent.width
                spacing: 6
                Chip {
                    objectName: "heroConnection"
                    text: host.connectionText
                    iconPath: host.connectionIcon
                    interactive: true
                    onClicked: host.doctor.runDoctor()
                }
                Chip {
                    objectName: "heroCharging"
                    visible: host.online && host.charging
                    text: PhoneShape.formatChargeEta(host.batteryFullIn) || qsTr("Charging")
                    iconPath: Icons.bolt
                }
                Chip {
                    objectName: "heroDisconnect"
                    visible: host.reconnect
                    text: host.online ? qsTr("Disconnect") : qsTr("Stop reconnecting")
                    iconPath: Icons.unlink
                    interactive: true
                    onClicked: host.deviceActions.setReconnect(host.deviceId, false)
                }
            }
            Button {
                objectName: "heroReconnect"
                visible: !host.online
                variant: "tonal"
                size: "sm"
                text: host.reconnect ? qsTr("Troubleshoot") : qsTr("Reconnect")
                onClicked: host.reconnect ? host.doctor.runDoctor() : host.deviceActions.setReconnect(host.deviceId, true)
            }
            Row {
                spacing: 8
                visible: host.battery >= 0
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 16
                    height: 16
                    path: Icons.battery
                    color: host.battery <= 15 && !host.charging ? Theme.error : Theme.surfaceContentVariant
                }
                Txt {
                    objectName: "heroBattery"
                    anchors.verticalCenter: parent.verticalCenter
                    text: host.batteryText
                    // The level is read out with the card, not only drawn.
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }
    }
}
