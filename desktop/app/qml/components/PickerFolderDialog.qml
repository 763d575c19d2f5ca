import QtQuick
import QtQuick.Dialogs

// The dialog of a folder Picker, made only when it is first opened.
FolderDialog {
    required property Item picker

    title: picker.title
    currentFolder: picker.currentFolder
    onAccepted: {
        if (String(selectedFolder) !== "")
            picker.picked([selectedFolder])
    }
}
