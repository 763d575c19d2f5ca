import QtQuick
import QtQuick.Dialogs

// The dialog of a file Picker, made only when it is first opened.
FileDialog {
    required property Item picker

    title: picker.title
    fileMode: picker.multiple ? FileDialog.OpenFiles : FileDialog.OpenFile
    nameFilters: picker.nameFilters
    Component.onCompleted: {
        if (picker.currentFolder.toString() !== "")
            currentFolder = Qt.binding(() => picker.currentFolder)
    }
    onVisibleChanged: {
        if (visible)
            console.info("picker shown:", title, "in", currentFolder)
        else
            console.info("picker closed:", title)
    }
    onAccepted: {
        const urls = (picker.multiple ? selectedFiles : [selectedFile]).filter(url => String(url) !== "")
        if (urls.length > 0)
            picker.picked(urls)
    }
}
