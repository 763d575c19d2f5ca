import QtQuick
import app.vellumtide

// A file or folder picker whose dialog is made, by URL, when it is first opened: the dialogs module is large (its
// libraries and their types) and most visits to a page pick nothing, so a page that offers a picker loads none
// of it until the person asks for one.
Item {
    id: picker

    property string title
    // A folder rather than files.
    property bool folder: false
    // Several files rather than one.
    property bool multiple: false
    // Where the dialog opens: the user's home unless given, not the folder the program was started from.
    property url currentFolder: Shell.homeFolderUrl()
    property var nameFilters: []

    // The dialog, made on the first open.
    property QtObject dialog: null

    // What was chosen: the folder, the one file, or the files.
    signal picked(var urls)

    function open() {
        if (!dialog) {
            const component = Qt.createComponent(folder ? "PickerFolderDialog.qml" : "PickerFileDialog.qml")
            if (component.status !== Component.Ready) {
                console.warn("picker could not be made:", component.errorString())
                return
            }
            dialog = component.createObject(picker, { picker: picker })
            dialog.visibleChanged.connect(() => {
                if (dialog.visible)
                    console.info("picker shown:", title, "in", dialog.currentFolder)
                else
                    console.info("picker closed:", title)
            })
        }
        dialog.open()
    }
    function close() {
        if (dialog)
            dialog.close()
    }

    visible: false
    width: 0
    height: 0
}
