import QtQuick
import app.vellumtide

// The walkthrough's optional set-up of this PC: notifications, starting with the session, and the doctor's summary.
Column {
    id: pcSetupStep

    // The walkthrough page (see StepCards).
    property var page: null
    // This build's own words on Linux; the others where the Windows build shows them.
    readonly property bool linux: Qt.platform.os === "linux"

    objectName: "stepBody5"
    spacing: 12

    StepBox {
        width: parent.width
        margin: 12
        Row {
            id: notifyRow

            width: parent.width
            spacing: 12
            StepIconBox {
                anchors.verticalCenter: parent.verticalCenter
                iconPath: Icons.bell
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                width: notifyRow.width - 34 - notifyButtons.width - 2 * notifyRow.spacing
                spacing: 2
                Txt {
                    width: parent.width
                    role: "title"
                    wrapMode: Text.WordWrap
                    text: pcSetupStep.linux ? qsTr("Desktop notifications") : qsTr("Windows notifications")
                }
                Txt {
                    objectName: "toastsCaption"
                    width: parent.width
                    role: "caption"
                    color: Theme.surfaceContentVariant
                    wrapMode: Text.WordWrap
                    text: pcSetupStep.linux
                          ? (Appearance.toastsEnabled ? qsTr("Shown by this desktop's notification service.")
                                                      : qsTr("No notification service answers on this desktop."))
                          : (Appearance.toastsEnabled ? qsTr("Enabled in Windows Settings.")
                                                      : qsTr("Notifications are off for Vellumtide in Windows Settings."))
                }
            }
            Row {
                id: notifyButtons

                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                Button {
                    // Linux has no one settings page for notifications to open.
                    visible: !Appearance.toastsEnabled && !pcSetupStep.linux
                    variant: "tonal"
                    size: "sm"
                    text: qsTr("Windows Settings")
                    Accessible.name: qsTr("Open Windows notification settings")
                    onClicked: Qt.openUrlExternally("ms-settings:notifications")
                }
                Button {
                    objectName: "recheckToasts"
                    variant: "text"
                    size: "sm"
                    iconPath: Icons.refresh
                    text: qsTr("Recheck")
                    Accessible.name: qsTr("Recheck notification status")
                    onClicked: Appearance.refreshToastsEnabled()
                }
            }
        }
    }
    StepBox {
        width: parent.width
        margin: 12
        Row {
            id: startRow

            width: parent.width
            spacing: 12
            StepIconBox {
                anchors.verticalCenter: parent.verticalCenter
                iconPath: Icons.power
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                width: startRow.width - 34 - startToggle.width - 2 * startRow.spacing
                spacing: 2
                Txt {
                    width: parent.width
                    role: "title"
                    wrapMode: Text.WordWrap
                    text: pcSetupStep.linux ? qsTr("Start at login") : qsTr("Start with Windows")
                }
                Txt {
                    width: parent.width
                    role: "caption"
                    color: Theme.surfaceContentVariant
                    wrapMode: Text.WordWrap
                    text: qsTr("Keep Vellumtide ready in the system tray when you sign in.")
                }
            }
            Toggle {
                id: startToggle

                objectName: "startWithWindowsToggle"
                anchors.verticalCenter: parent.verticalCenter
                label: pcSetupStep.linux ? qsTr("Start at login") : qsTr("Start with Windows")
                checked: Preferences.startWithWindows === true
                onToggled: next => Preferences.startWithWindows = next
            }
        }
    }
    StepBox {
        width: parent.width
        margin: 12
        Row {
            id: doctorRow

            width: parent.width
            spacing: 12
            StepIconBox {
                anchors.verticalCenter: parent.verticalCenter
                iconPath: Icons.bolt
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                width: doctorRow.width - 34 - doctorButton.width - 2 * doctorRow.spacing
                spacing: 2
                Txt {
                    width: parent.width
                    role: "title"
                    wrapMode: Text.WordWrap
                    text: qsTr("Firewall and network check")
                }
                Txt {
                    objectName: "doctorSummary"
                    width: parent.width
                    role: "caption"
                    color: Theme.surfaceContentVariant
                    wrapMode: Text.WordWrap
                    text: pcSetupStep.page ? pcSetupStep.page.doctorSummaryLabel : ""
                }
            }
            Button {
                id: doctorButton

                objectName: "runDoctor"
                anchors.verticalCenter: parent.verticalCenter
                variant: "tonal"
                size: "sm"
                iconPath: Icons.bolt
                enabled: !Doctor.doctorBusy
                text: Doctor.doctorBusy ? "Checking..." : qsTr("Connection Doctor")
                Accessible.name: qsTr("Run firewall and network check")
                onClicked: Doctor.runDoctor()
            }
        }
    }
}
