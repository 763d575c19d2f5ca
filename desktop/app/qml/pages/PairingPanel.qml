import QtQuick
import app.vellumtide

// The pairing pane of the main window's pairing sheet. Pairing from this window is not in this build: the
// pane says so and closes when asked, and never puts the PC in pairing mode.
Item {
    id: panel

    // The PC is in pairing mode only while this is true (never in this build).
    property bool running: false

    signal finished()
    signal cancelled()

    implicitHeight: column.implicitHeight
    height: implicitHeight

    Column {
        id: column

        width: panel.width
        spacing: 16

        Avatar {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 56
            height: 56
            emphasized: true
            iconPath: Icons.plus
        }
        Txt {
            width: parent.width
            role: "headline"
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: qsTr("Pair a new device")
        }
        Txt {
            width: parent.width
            role: "body"
            muted: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: qsTr("Pairing a phone from this window isn't available on this PC yet.")
        }
        Button {
            objectName: "pairingClose"
            anchors.right: parent.right
            variant: "text"
            text: qsTr("Close")
            onClicked: panel.cancelled()
        }
    }
}
