import QtQuick
import app.vellumtide

// How phone notifications reach this PC and back: following the phone's do-not-disturb, forwarding this
// PC's notifications, Windows' quiet hours, and one rule per phone app.
Column {
    id: section

    property Item page
    readonly property bool shown: page.currentSection === "notifications"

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
            Divider { width: parent.width }
            // The per-app rules come with the phone's app list, which this build does not keep.
            ListRow {
                objectName: "appRulesRow"
                width: parent.width
                iconPath: Icons.apps
                title: qsTr("Rules per app")
                description: qsTr("Show, show without pop-ups, or hide each phone app's notifications.")
                Unavailable {}
            }
        }
    }
}
