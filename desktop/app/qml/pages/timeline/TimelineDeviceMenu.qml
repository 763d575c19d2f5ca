import QtQuick
import app.vellumtide

// The timeline's device filter menu over the page: "All devices", then each paired device; a tap beside it
// closes it.
Item {
    id: menu

    required property Item page
    required property Item anchorItem
    // The content column's right edge, where the card ends, and the filter bar's bottom, which it opens below.
    required property real menuRight
    required property real menuTop

    function choose(device) {
        TimelineModel.deviceFilter = device
        menu.page.deviceMenuOpen = false
    }

    MouseArea {
        objectName: "deviceMenuBackdrop"
        anchors.fill: parent
        z: 49
        onClicked: menu.page.deviceMenuOpen = false
    }

    Rectangle {
        id: card

        objectName: "deviceMenuCard"
        z: 50
        width: Math.max(menu.anchorItem.width, 200)
        height: deviceMenuCol.height + 10
        x: menu.menuRight - width
        y: menu.menuTop + 6
        radius: Theme.radiusMd
        color: Theme.inkstone ? Theme.surface : Theme.surfaceContainerHighest
        border.width: 1
        border.color: Theme.outlineVariant

        Column {
            id: deviceMenuCol

            x: 5
            y: 5
            width: parent.width - 10
            spacing: 2

            MenuEntry {
                objectName: "allDevItem"
                width: deviceMenuCol.width
                label: qsTr("All devices")
                iconPath: Icons.phone
                current: TimelineModel.deviceFilter === ""
                onChosen: menu.choose("")
            }
            Repeater {
                model: DeviceList.count > 1 ? DeviceList : null
                delegate: MenuEntry {
                    required property string deviceId
                    required property string name
                    required property string kind

                    objectName: "devOptItem"
                    width: deviceMenuCol.width
                    label: name
                    iconPath: kind === "desktop" || kind === "laptop" ? Icons.laptop : Icons.phone
                    current: TimelineModel.deviceFilter === deviceId
                    onChosen: menu.choose(deviceId)
                }
            }
        }
    }

    component MenuEntry: Rectangle {
        id: entry

        property string label
        property string iconPath
        property bool current: false
        signal chosen()

        height: 32
        radius: Theme.radiusSm
        color: hover.containsMouse ? Theme.surfaceContainerHigh : "transparent"
        border.width: Theme.focusVisible(entry) ? 2 : 0
        border.color: Theme.primary
        activeFocusOnTab: true
        Accessible.role: Accessible.MenuItem
        Accessible.name: label
        Accessible.onPressAction: chosen()
        Keys.onPressed: event => {
            if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                event.accepted = true
                entry.chosen()
            }
        }

        Row {
            x: 10
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                width: 14
                height: 14
                path: entry.iconPath
                color: entry.current ? Theme.primary : Theme.surfaceContentVariant
            }
            Txt {
                anchors.verticalCenter: parent.verticalCenter
                width: entry.width - 56
                role: "bodySmall"
                weight: entry.current ? 600 : 400
                elide: Text.ElideRight
                text: entry.label
            }
        }
        Icon {
            anchors.right: parent.right
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            width: 14
            height: 14
            visible: entry.current
            path: Icons.check
            color: Theme.primary
        }
        MouseArea {
            id: hover
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: entry.chosen()
        }
    }
}
