import QtQuick
import app.vellumtide

// The first-run screen while the core is not ready: the mark and the program's name, with a spinner while it
// starts, or the reason and the way to the logs when it failed to start. Shown by a host while the core is
// ready, it also puts the PC in pairing mode with the pairing panel under the heading.
Item {
    id: page

    readonly property string status: AppController.status
    readonly property bool failed: status === "failed"

    Column {
        id: column

        objectName: "welcomeColumn"
        anchors.centerIn: parent
        width: Math.min(460, page.width - 48)
        spacing: 22

        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 52
            height: 52
            radius: Theme.radiusMd
            color: Theme.inkstone ? Theme.surfaceContent : Theme.primary
            Icon {
                anchors.centerIn: parent
                width: 26
                height: 26
                path: Icons.mark
                stroke: 2.4
                color: Theme.inkstone ? Theme.surface : Theme.primaryContent
            }
        }
        Column {
            width: parent.width
            spacing: 6

            Txt {
                width: parent.width
                role: "displaySmall"
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: qsTr("Welcome to Vellumtide")
            }
            Txt {
                objectName: "welcomeStatus"
                width: parent.width
                role: "body"
                muted: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: page.failed
                      ? qsTr("Vellumtide couldn't start.")
                      : qsTr("Your phone and this PC, together. Pair once and they find each other from then on.")
            }
        }
        Spinner {
            objectName: "welcomeSpinner"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 28
            height: 28
            visible: page.status === "starting"
        }
        Column {
            objectName: "welcomeFailure"
            width: parent.width
            spacing: 12
            visible: page.failed

            Txt {
                objectName: "welcomeError"
                width: parent.width
                role: "code"
                size: 12
                muted: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                text: AppController.error
            }
            Button {
                objectName: "openLogs"
                anchors.horizontalCenter: parent.horizontalCenter
                variant: "tonal"
                iconPath: Icons.folder
                text: qsTr("Open the logs folder")
                onClicked: Qt.openUrlExternally(Shell.logsUrl())
            }
        }
        // Pairing mode lasts while the page shows with the core ready; the panel is made only then.
        Loader {
            id: pairingPanel

            objectName: "welcomePairingPanel"
            width: parent.width
            height: item ? item.implicitHeight : 0
            visible: active
            active: page.status === "ready"
            source: active ? "qrc:/qt/qml/app/vellumtide/qml/pages/PairingPanel.qml" : ""
            onLoaded: {
                if (item.cancellable !== undefined)
                    item.cancellable = false
                item.width = Qt.binding(() => pairingPanel.width)
                item.running = Qt.binding(() => page.visible && page.status === "ready")
            }
        }
    }
}
