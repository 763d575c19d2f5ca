import QtQuick
import QtQuick.Dialogs
import app.vellumtide

// The file a palette command hands off: one file, sent to the phone shown, which opens it. The palette makes
// that phone the shown one before it asks, so only the visible home page answers.
FileDialog {
    id: picker

    property string deviceId: ""
    property string deviceName: ""
    property bool shown: false
    property var transfers: TransferList
    property var commands: Commands

    objectName: "handoffFilePicker"
    title: qsTr("Hand off & open on %1").arg(deviceName)
    fileMode: FileDialog.OpenFile
    onAccepted: {
        if (deviceId !== "" && String(selectedFile) !== "")
            transfers.sendHandoff(deviceId, [String(selectedFile)])
    }
    onVisibleChanged: console.info(visible ? "hand-off picker shown" : "hand-off picker closed")

    property Connections requests: Connections {
        target: picker.commands
        ignoreUnknownSignals: true
        function onHandoffFilePickerRequested() {
            if (picker.shown && picker.deviceId !== "")
                picker.open()
        }
    }
}
