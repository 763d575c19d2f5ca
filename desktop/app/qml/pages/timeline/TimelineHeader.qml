import QtQuick
import app.vellumtide

// The timeline page's header: the search box with "Clear all", the kind chips and the device dropdown, and the
// clear-all confirmation while it is asked for.
Column {
    id: header

    required property Item page
    readonly property alias deviceButton: deviceDropdownBtn
    readonly property real filterBottom: filterBar.y + filterBar.height
    readonly property bool unfiltered: searchInput.text === "" && TimelineModel.kindFilter === ""
                                       && TimelineModel.deviceFilter === ""

    function clearSearch() {
        if (searchInput.text !== "")
            searchInput.text = ""
    }

    objectName: "headerCol"
    spacing: 12

    Item {
        width: parent.width
        height: 40

        Rectangle {
            id: searchBox

            objectName: "searchBox"
            width: clearBtn.visible ? clearBtn.x - 10 : parent.width
            height: 40
            radius: Theme.inkstone ? Theme.radiusSm : height / 2
            color: Theme.inkstone ? "transparent" : Theme.surfaceContainerHigh
            border.width: searchInput.activeFocus ? 2 : 1
            border.color: searchInput.activeFocus ? Theme.primary : Theme.outlineVariant

            Icon {
                id: searchIcon
                x: 14
                anchors.verticalCenter: parent.verticalCenter
                width: 16
                height: 16
                path: Icons.search
                color: Theme.surfaceContentVariant
            }
            TextInput {
                id: searchInput

                objectName: "searchInput"
                anchors.left: searchIcon.right
                anchors.leftMargin: 10
                anchors.right: clearSearchBtn.visible ? clearSearchBtn.left : parent.right
                anchors.rightMargin: clearSearchBtn.visible ? 4 : 14
                anchors.verticalCenter: parent.verticalCenter
                font.family: Theme.fontUi
                font.pixelSize: 14
                color: Theme.surfaceContent
                selectionColor: Theme.primaryContainer
                selectedTextColor: Theme.primaryContainerContent
                clip: true
                activeFocusOnTab: true
                text: TimelineModel.searchQuery
                Accessible.role: Accessible.EditableText
                Accessible.name: qsTr("Search timeline")
                // Each keystroke searches at once: the model reloads its first rows before the write returns.
                onTextEdited: TimelineModel.searchQuery = text
                Keys.onEscapePressed: (event) => {
                    event.accepted = text !== ""
                    text = ""
                    TimelineModel.searchQuery = ""
                }

                Txt {
                    anchors.verticalCenter: parent.verticalCenter
                    muted: true
                    text: qsTr("Search timeline…")
                    visible: searchInput.text === ""
                }
            }
            IconButton {
                id: clearSearchBtn

                objectName: "clearSearchBtn"
                anchors.right: parent.right
                anchors.rightMargin: 4
                anchors.verticalCenter: parent.verticalCenter
                width: 28
                height: 28
                visible: searchInput.text !== ""
                iconPath: Icons.close
                label: qsTr("Clear search")
                onClicked: {
                    searchInput.text = ""
                    TimelineModel.searchQuery = ""
                }
            }
        }
        Button {
            id: clearBtn

            objectName: "clearBtn"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            visible: TimelineModel.count > 0 && header.unfiltered
            variant: "outline"
            size: "sm"
            iconPath: Icons.trash
            text: qsTr("Clear all")
            onClicked: header.page.confirmClearAll = true
        }
    }

    Item {
        id: filterBar

        objectName: "filterBar"
        width: parent.width
        height: 30

        Row {
            id: kindRow

            spacing: 6
            Repeater {
                model: header.page.kindOptions
                delegate: Chip {
                    required property var modelData
                    interactive: true
                    text: modelData.label
                    iconPath: modelData.icon
                    selected: TimelineModel.kindFilter === modelData.key
                    onClicked: {
                        header.page.deviceMenuOpen = false
                        TimelineModel.kindFilter = modelData.key
                    }
                }
            }
        }

        Rectangle {
            id: deviceDropdownBtn

            readonly property real maxAllowedWidth: Math.max(110, filterBar.width - kindRow.width - 12)
            readonly property bool filtered: TimelineModel.deviceFilter !== ""
            readonly property color ink: Theme.inkstone ? (filtered ? Theme.surface : Theme.surfaceContent)
                                                        : (filtered ? Theme.secondaryContainerContent : Theme.surfaceContent)

            function toggle() { header.page.deviceMenuOpen = !header.page.deviceMenuOpen }

            objectName: "deviceDropdownBtn"
            anchors.right: parent.right
            visible: DeviceList.count > 1
            height: 30
            width: Math.min(maxAllowedWidth, deviceRow.implicitWidth + 22)
            radius: Theme.pill(height)
            color: Theme.inkstone ? (filtered ? Theme.surfaceContent : "transparent")
                                  : (filtered ? Theme.secondaryContainer : Theme.surfaceContainerHigh)
            border.width: Theme.inkstone || header.page.deviceMenuOpen ? 1 : 0
            border.color: header.page.deviceMenuOpen ? Theme.primary
                                                     : (filtered ? Theme.surfaceContent : Theme.outlineVariant)
            activeFocusOnTab: visible
            Behavior on color {
                enabled: Theme.moves(targetProperty.object)
                ColorAnimation { duration: Theme.fadeFast }
            }
            Accessible.role: Accessible.ComboBox
            Accessible.name: qsTr("Device filter: %1").arg(header.page.selectedDeviceName)
            Accessible.onPressAction: toggle()
            Keys.onPressed: event => {
                if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                    event.accepted = true
                    toggle()
                }
            }

            Row {
                id: deviceRow

                anchors.centerIn: parent
                spacing: 6
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 14
                    height: 14
                    path: Icons.phone
                    color: deviceDropdownBtn.ink
                }
                Txt {
                    id: deviceBtnLabel

                    anchors.verticalCenter: parent.verticalCenter
                    role: "label"
                    color: deviceDropdownBtn.ink
                    text: header.page.selectedDeviceName
                    width: Math.min(implicitWidth, deviceDropdownBtn.maxAllowedWidth - 56)
                    elide: Text.ElideRight
                }
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 12
                    height: 12
                    path: Icons.chevronDown
                    color: deviceDropdownBtn.ink
                }
            }
            Rectangle {
                anchors.fill: parent
                anchors.margins: -3
                radius: height / 2
                color: "transparent"
                border.width: 2
                border.color: Theme.primary
                visible: Theme.focusVisible(deviceDropdownBtn)
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: deviceDropdownBtn.toggle()
            }
        }
    }

    Rectangle {
        objectName: "confirmClearBar"
        width: parent.width
        height: confirmRow.height + 20
        visible: header.page.confirmClearAll && TimelineModel.count > 0
        radius: Theme.radiusMd
        color: Theme.inkstone ? "transparent" : Theme.surfaceContainerHigh
        border.width: 1
        border.color: Theme.outlineVariant

        Item {
            id: confirmRow

            x: 14
            y: 10
            width: parent.width - 28
            height: Math.max(confirmText.height, confirmButtons.height)

            Txt {
                id: confirmText

                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - confirmButtons.width - 12
                role: "bodySmall"
                wrapMode: Text.WordWrap
                text: qsTr("Clear timeline history? Saved files on disk are kept.")
            }
            Row {
                id: confirmButtons

                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                Button {
                    variant: "text"
                    size: "sm"
                    text: qsTr("Cancel")
                    onClicked: header.page.confirmClearAll = false
                }
                Button {
                    objectName: "confirmClearBtn"
                    variant: "tonal"
                    size: "sm"
                    iconPath: Icons.trash
                    text: qsTr("Clear timeline")
                    onClicked: {
                        header.page.confirmClearAll = false
                        header.page.deviceMenuOpen = false
                        TimelineModel.clearAll()
                    }
                }
            }
        }
    }
}
