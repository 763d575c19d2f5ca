import QtQuick
import app.vellumtide

// One feature permission of a phone. The switch shows what the core has stored; flipping it asks the
// controller, which raises its revision afterwards so the stored value is read again, refused or not.
ListRow {
    id: row

    property Item page
    property string deviceId
    property var record: null
    readonly property string key: record ? String(record.name) : ""
    readonly property bool on: record ? Boolean(record.on) : false

    objectName: "featureToggle_" + key
    height: implicitHeight
    iconPath: page.toggleIcons[key] !== undefined ? page.toggleIcons[key] : ""
    title: page.toggleNames[key] !== undefined ? page.toggleNames[key] : key
    description: page.toggleDescriptions[key] !== undefined ? page.toggleDescriptions[key] : ""

    Row {
        spacing: 8
        Button {
            visible: row.key === "storage" && row.on
            anchors.verticalCenter: parent.verticalCenter
            variant: "tonal"
            size: "sm"
            iconPath: Icons.folder
            text: qsTr("Open")
            onClicked: Devices.openPhoneStorage(row.deviceId)
        }
        Toggle {
            objectName: "featureSwitch"
            anchors.verticalCenter: parent.verticalCenter
            label: row.title
            checked: row.on
            onToggled: on => Devices.setDeviceToggle(row.deviceId, row.key, on)
        }
    }
}
