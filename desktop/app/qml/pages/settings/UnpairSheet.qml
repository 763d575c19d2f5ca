import QtQuick
import app.vellumtide

// Asks before a phone is forgotten.
Sheet {
    id: sheet

    property string deviceId
    property string deviceName

    objectName: "unpairSheet"
    cardWidth: 400

    Column {
        width: parent.width
        spacing: 16

        Txt {
            width: parent.width
            role: "headline"
            wrapMode: Text.Wrap
            text: qsTr("Unpair %1?").arg(sheet.deviceName)
        }
        Txt {
            width: parent.width
            role: "body"
            muted: true
            wrapMode: Text.Wrap
            text: qsTr("Both devices forget each other. You can pair them again any time.")
        }
        SheetActions {
            Button {
                variant: "text"
                text: qsTr("Cancel")
                onClicked: sheet.close()
            }
            Button {
                objectName: "confirmUnpairBtn"
                variant: "fill"
                text: qsTr("Unpair")
                onClicked: {
                    Devices.unpair(sheet.deviceId)
                    sheet.close()
                }
            }
        }
    }
}
