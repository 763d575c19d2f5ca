import QtQuick
import app.vellumtide

// The connection doctor's sheet. Its checks and repairs are not shown in this build: the sheet says so, and
// the main window opens it on every request.
Sheet {
    id: sheet

    cardWidth: 460

    Column {
        width: parent.width
        spacing: 16

        Avatar {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 56
            height: 56
            emphasized: true
            iconPath: Icons.wifi
        }
        Txt {
            width: parent.width
            role: "headline"
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: qsTr("Connection doctor")
        }
        Txt {
            width: parent.width
            role: "body"
            muted: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: qsTr("The connection doctor isn't available on this PC yet.")
        }
        Button {
            objectName: "doctorClose"
            anchors.right: parent.right
            variant: "text"
            text: qsTr("Close")
            onClicked: sheet.close()
        }
    }
}
