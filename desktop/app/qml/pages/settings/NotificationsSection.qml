import QtQuick
import app.vellumtide

// How phone notifications reach this PC and back: following the phone's do-not-disturb, forwarding this
// PC's notifications, Windows' quiet hours, and one rule per phone app.
Column {
    id: section

    property Item page
    readonly property bool shown: page.currentSection === "notifications"
    // The phone apps seen so far with their rules; a rule picked here comes back through this list.
    readonly property var apps: NotificationList.apps

    objectName: "section_notifications"
    visible: shown
    width: shown ? parent.width : 0
    spacing: Theme.gutter

    Card {
        width: section.width

        Column {
            width: parent.width

            PairRow {
                objectName: "notifPairRow"
                width: parent.width
                leftRow: ToggleRow {
                    objectName: "syncDndRow"
                    iconPath: Icons.moon
                    title: qsTr("Follow phone Do not disturb")
                    description: qsTr("Mute pop-ups while phone is on DND.")
                    checked: Preferences.syncDnd
                    onToggled: on => Preferences.syncDnd = on
                }
                rightRow: ToggleRow {
                    objectName: "forwardPcNotifRow"
                    iconPath: Icons.bell
                    title: qsTr("Forward PC notifications")
                    description: qsTr("Send PC alerts to phone while away.")
                    checked: Preferences.forwardPcNotificationsToPhone
                    onToggled: on => Preferences.forwardPcNotificationsToPhone = on
                }
            }
            Divider { width: parent.width; visible: quietRow.visible }
            ListRow {
                id: quietRow
                visible: Qt.platform.os === "windows"
                width: parent.width
                iconPath: Icons.moon
                title: qsTr("Quiet hours")
                description: qsTr("Configure automatic DND schedule in Windows.")
                Button {
                    variant: "tonal"
                    size: "sm"
                    text: qsTr("Set a schedule")
                    onClicked: Qt.openUrlExternally("ms-settings:notifications")
                }
            }
            Repeater {
                model: section.apps
                delegate: Column {
                    id: appRow
                    required property var modelData
                    objectName: "appRow"
                    width: parent.width

                    Divider { width: parent.width }
                    Item {
                        width: parent.width
                        height: 54

                        Item {
                            id: appIcon
                            objectName: "appIcon"
                            x: 4
                            width: 28
                            height: 28
                            anchors.verticalCenter: parent.verticalCenter
                            Avatar {
                                anchors.fill: parent
                                visible: appImage.status !== Image.Ready
                                name: String(appRow.modelData.name || "")
                            }
                            Image {
                                id: appImage
                                objectName: "appImage"
                                anchors.fill: parent
                                source: appRow.modelData.icon || ""
                                sourceSize: Qt.size(56, 56)
                                mipmap: true
                                visible: status === Image.Ready
                            }
                        }
                        Txt {
                            anchors.left: appIcon.right
                            anchors.leftMargin: 14
                            anchors.right: appChoice.left
                            anchors.rightMargin: 12
                            anchors.verticalCenter: parent.verticalCenter
                            role: "body"
                            elide: Text.ElideRight
                            text: String(appRow.modelData.name || "")
                        }
                        Segmented {
                            id: appChoice
                            objectName: "appChoice"
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            options: [
                                { value: "show", label: qsTr("Show") },
                                { value: "quiet", label: qsTr("No pop-ups") },
                                { value: "hidden", label: qsTr("Hide") }
                            ]
                            value: String(appRow.modelData.rule || "")
                            onPicked: v => NotificationList.setAppRule(String(appRow.modelData.app), v)
                        }
                    }
                }
            }
        }
    }
}
