import QtQuick
import QtQuick.Dialogs

// The dialog of a folder Picker, made only when it is first opened.
FolderDialog {
    required property Item picker

    title: picker.title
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
        if (String(selectedFolder) !== "")
            picker.picked([selectedFolder])
    }
}
