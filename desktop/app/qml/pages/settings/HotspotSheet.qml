import QtQuick
import app.vellumtide

// Which saved Wi-Fi network is the phone's hotspot.
Sheet {
    id: sheet

    property string deviceId
    property Item row: null
    property var networks: []
    readonly property bool linux: Qt.platform.os === "linux"

    objectName: "hotspotSheet"
    cardWidth: 420

    // The saved networks arrive once the PC has listed them.
    Connections {
        target: Devices
        function onWifiNetworksListed(networks) { sheet.networks = networks }
    }

    Column {
        width: parent.width
        spacing: 12

        Txt {
            width: parent.width
            role: "headline"
            wrapMode: Text.Wrap
            text: qsTr("Phone's hotspot network")
        }
        Txt {
            width: parent.width
            role: "body"
            muted: true
            wrapMode: Text.Wrap
            text: sheet.networks.length > 0
                  ? (sheet.linux ? qsTr("Wi-Fi networks this PC has joined before. Your system keeps their passwords; Vellumtide never sees them.")
                                 : qsTr("Wi-Fi networks this PC has joined before. Windows keeps their passwords; Vellumtide never sees them."))
                  : (sheet.linux ? qsTr("This PC hasn't saved any Wi-Fi networks yet. Join the phone's hotspot once from your system Wi-Fi list first.")
                                 : qsTr("This PC hasn't saved any Wi-Fi networks yet. Join the phone's hotspot once from Windows' Wi-Fi list first."))
        }
        Flickable {
            width: parent.width
            height: Math.min(320, netCol.height)
            contentHeight: netCol.height
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            Column {
                id: netCol
                width: parent.width
                spacing: 4
                Repeater {
                    model: sheet.networks
                    delegate: Button {
                        required property var modelData
                        readonly property bool chosen: sheet.row !== null && sheet.row.network === String(modelData)
                        width: netCol.width
                        text: String(modelData)
                        variant: chosen ? "tonal" : "text"
                        iconPath: chosen ? Icons.check : Icons.wifi
                        onClicked: {
                            Devices.setHotspotNetwork(sheet.deviceId, String(modelData))
                            if (sheet.row !== null)
                                sheet.row.network = String(modelData)
                            sheet.close()
                        }
                    }
                }
            }
        }
        SheetActions {
            Button {
                visible: sheet.row !== null && sheet.row.network !== ""
                variant: "text"
                text: qsTr("Don't join")
                onClicked: {
                    Devices.setHotspotNetwork(sheet.deviceId, "")
                    sheet.row.network = ""
                    sheet.close()
                }
            }
            Button {
                variant: "text"
                text: qsTr("Close")
                onClicked: sheet.close()
            }
        }
    }
}
