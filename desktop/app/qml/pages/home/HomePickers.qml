import QtQuick
import QtQuick.Dialogs
import app.vellumtide

// The home page's file and folder pickers: files or a folder for the phone shown, files for a LocalSend device,
// and the one file a palette command hands off. The page makes them when one is first asked for.
Item {
    id: pickers

    // The home page: the phone shown, where pickers open, and where the choice goes.
    required property Item page

    readonly property alias files: fileDialog
    readonly property alias folder: folderDialog
    readonly property alias localsend: localsendFilePicker
    readonly property alias handoff: handoffPicker

    FileDialog {
        id: localsendFilePicker
        property string targetDeviceId: ""
        objectName: "localsendFilePicker"
        title: qsTr("Send files with LocalSend")
        fileMode: FileDialog.OpenFiles
        currentFolder: pickers.page.homeFolder
        onAccepted: pickers.page.sendToLocalsend(targetDeviceId, selectedFiles)
    }
    FileDialog {
        id: fileDialog
        objectName: "sendFilesPicker"
        title: qsTr("Send files to %1").arg(pickers.page.currentName)
        fileMode: FileDialog.OpenFiles
        currentFolder: pickers.page.homeFolder
        onAccepted: pickers.page.sendUrls(selectedFiles)
        onVisibleChanged: console.info(visible ? "file picker shown" : "file picker closed")
    }
    HandoffPicker {
        id: handoffPicker
        deviceId: pickers.page.currentId
        deviceName: pickers.page.currentName
        currentFolder: pickers.page.homeFolder
    }
    FolderDialog {
        id: folderDialog
        title: qsTr("Send a folder to %1").arg(pickers.page.currentName)
        currentFolder: pickers.page.homeFolder
        onAccepted: pickers.page.sendUrls([selectedFolder])
    }
}
