import QtQuick
import app.vellumtide

// The first-run screen while the core is not ready: the mark and the program's name, with a spinner while
// it starts, or the reason when it failed to start. The onboarding steps are not in this build.
Item {
    id: page

    readonly property bool failed: AppController.status === "failed"

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 460)
        spacing: 14

        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 56
            height: 56
            radius: Theme.radiusSm
            color: Theme.inkstone ? Theme.surfaceContent : Theme.primary
            Icon {
                anchors.centerIn: parent
                width: 32
                height: 32
                path: Icons.mark
                stroke: 2.4
                color: Theme.inkstone ? Theme.surface : Theme.primaryContent
            }
        }
        Txt {
            width: parent.width
            role: "headline"
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("Welcome to Vellumtide")
        }
        Spinner {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: !page.failed
        }
        Txt {
            objectName: "welcomeStatus"
            width: parent.width
            role: "body"
            muted: !page.failed
            color: page.failed ? Theme.error : Theme.surfaceContentVariant
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: page.failed
                  ? (AppController.error !== "" ? qsTr("Vellumtide couldn't start: %1").arg(AppController.error)
                                                : qsTr("Vellumtide couldn't start."))
                  : qsTr("Starting…")
        }
    }
}
