import QtQuick
import app.vellumtide

// The paired phones one at a time: unpairing, the hotspot this PC joins, and the phone's feature
// permissions in three groups.
Column {
    id: section

    property Item page
    readonly property bool shown: page.currentSection === "devices"

    function readToggles(deviceId, capsRevision, togglesRevision) {
        return Devices.deviceToggles(deviceId)
    }

    objectName: "section_devices"
    visible: shown
    width: shown ? parent.width : 0
    spacing: Theme.gutter

    Flow {
        width: section.width
        spacing: 8
        visible: DeviceList.count > 1

        Repeater {
            model: section.shown ? DeviceList : null

            delegate: Rectangle {
                id: deviceTabPill

                required property int index
                required property string name
                required property bool online
                readonly property bool selected: index === page.selectedDeviceIndex

                objectName: "deviceTabPill"
                height: 36
                width: pillRow.width + 24
                radius: Theme.pill(height)
                activeFocusOnTab: true
                color: selected ? (Theme.inkstone ? Theme.surfaceContent : Theme.secondaryContainer) : Theme.surfaceContainerHigh
                border.width: Theme.focusVisible(deviceTabPill) ? 2 : (selected || Theme.inkstone ? 1 : 0)
                border.color: Theme.focusVisible(deviceTabPill) || selected ? Theme.primary : Theme.outlineVariant

                Accessible.role: Accessible.PageTab
                Accessible.name: name
                Accessible.selected: selected
                Accessible.onPressAction: page.selectedDeviceIndex = index
                Keys.onPressed: event => {
                    if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                        event.accepted = true
                        page.selectedDeviceIndex = deviceTabPill.index
                    }
                }

                Row {
                    id: pillRow
                    anchors.centerIn: parent
                    spacing: 8
                    StatusDot {
                        online: deviceTabPill.online
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Txt {
                        role: "label"
                        color: deviceTabPill.selected ? (Theme.inkstone ? Theme.surface : Theme.secondaryContainerContent)
                                                      : Theme.surfaceContent
                        text: deviceTabPill.name
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: page.selectedDeviceIndex = deviceTabPill.index
                }
            }
        }
    }

    Card {
        objectName: "noPhonesCard"
        width: section.width
        visible: DeviceList.count === 0

        Column {
            width: parent.width
            spacing: 10
            Txt {
                role: "title"
                text: qsTr("No phones paired yet")
            }
            Txt {
                role: "bodySmall"
                muted: true
                width: parent.width
                wrapMode: Text.Wrap
                text: qsTr("Pair your phone to get started.")
            }
            Button {
                objectName: "pairPhoneBtn"
                variant: "tonal"
                size: "sm"
                iconPath: Icons.plus
                text: qsTr("Pair a phone")
                onClicked: page.pairRequested()
            }
        }
    }

    Repeater {
        model: section.shown ? DeviceList : null

        delegate: Card {
            id: deviceCard

            required property int index
            required property string deviceId
            required property string name
            required property bool online
            // Read again whenever either revision moves: they are arguments so the binding depends on them.
            readonly property var toggles: section.readToggles(deviceId, AppController.capsRevision,
                                                               Devices.togglesRevision)

            objectName: "deviceCard"
            visible: index === page.selectedDeviceIndex
            width: visible ? section.width : 0

            Column {
                width: parent.width
                spacing: 14

                Row {
                    id: header
                    width: parent.width
                    spacing: 12

                    Avatar {
                        width: 36
                        height: 36
                        iconPath: Icons.phone
                        emphasized: deviceCard.online
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Column {
                        width: header.width - 36 - 12 - unpairBtn.width - 12
                        anchors.verticalCenter: parent.verticalCenter
                        Txt {
                            width: parent.width
                            role: "title"
                            elide: Text.ElideRight
                            text: deviceCard.name
                        }
                        Row {
                            spacing: 6
                            StatusDot {
                                online: deviceCard.online
                                anchors.verticalCenter: parent.verticalCenter
                            }
                            Txt {
                                role: "bodySmall"
                                muted: true
                                text: deviceCard.online ? qsTr("Connected") : qsTr("Not connected")
                            }
                        }
                    }
                    Button {
                        id: unpairBtn
                        objectName: "unpairBtn"
                        variant: "outline"
                        size: "sm"
                        iconPath: Icons.unlink
                        text: qsTr("Unpair")
                        anchors.verticalCenter: parent.verticalCenter
                        onClicked: {
                            page.unpairSheet.deviceId = deviceCard.deviceId
                            page.unpairSheet.deviceName = deviceCard.name
                            page.unpairSheet.open()
                        }
                    }
                }

                ListRow {
                    id: hotspotRow

                    property string network: ""

                    objectName: "hotspotRow"
                    width: parent.width
                    iconPath: Icons.wifi
                    title: qsTr("Join this phone's hotspot")
                    description: network !== ""
                                 ? qsTr("When Instant Hotspot turns it on, this PC joins %1.").arg(network)
                                 : (page.linux ? qsTr("Join the phone's hotspot once from your system Wi-Fi list, then choose it here.")
                                               : qsTr("Join the phone's hotspot once from Windows' Wi-Fi list, then choose it here."))
                    Component.onCompleted: network = Devices.hotspotNetwork(deviceCard.deviceId)

                    Button {
                        variant: "tonal"
                        size: "sm"
                        text: qsTr("Choose network")
                        onClicked: {
                            page.hotspotSheet.deviceId = deviceCard.deviceId
                            page.hotspotSheet.row = hotspotRow
                            page.hotspotSheet.networks = []
                            page.hotspotSheet.open()
                            Devices.listWifiNetworks()
                        }
                    }
                }

                Repeater {
                    model: page.toggleGroups

                    delegate: ToggleGroup {
                        required property var modelData
                        required property int index
                        objectName: "toggleGroup_" + index
                        width: parent.width
                        page: section.page
                        deviceId: deviceCard.deviceId
                        title: modelData.title
                        groupItems: page.groupTogglesFor(deviceCard.toggles, modelData.keys,
                                                         index === page.toggleGroups.length - 1, page.allGroupedKeys)
                    }
                }
            }
        }
    }
}
