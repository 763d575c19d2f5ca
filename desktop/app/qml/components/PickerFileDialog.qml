import QtQuick
import QtQuick.Dialogs

// The dialog of a file Picker, made only when it is first opened.
FileDialog {
    required property Item picker

    title: picker.title
    currentFolder: picker.currentFolder
    fileMode: picker.multiple ? FileDialog.OpenFiles : FileDialog.OpenFile
    nameFilters: picker.nameFilters
    onAccepted: {
        const urls = (picker.multiple ? selectedFiles : [selectedFile]).filter(url => String(url) !== "")
        if (urls.length > 0)
            picker.picked(urls)
    }
}
