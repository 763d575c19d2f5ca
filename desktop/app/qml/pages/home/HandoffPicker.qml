import QtQuick
import QtQuick.Dialogs
import app.vellumtide

// The file a palette command hands off: one file, sent to the phone shown, which opens it. The palette makes
// that phone the shown one before it asks, and the visible home page opens this picker.
FileDialog {
    id: picker

    property string deviceId: ""
    property string deviceName: ""
    property var transfers: TransferList

    objectName: "handoffFilePicker"
    title: qsTr("Hand off & open on %1").arg(deviceName)
    fileMode: FileDialog.OpenFile
    onAccepted: {
        if (deviceId !== "" && String(selectedFile) !== "")
            transfers.sendHandoff(deviceId, [String(selectedFile)])
    }
    onVisibleChanged: console.info(visible ? "hand-off picker shown" : "hand-off picker closed")
}
