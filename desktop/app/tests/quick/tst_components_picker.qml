import QtQuick
import QtTest
import QtQuick.Dialogs
import app.vellumtide
import app.vellumtide.testing

// The file and folder picker: no dialog until it is first opened, then one of the kind asked for, kept for the
// next open, and what was picked handed on (nothing when the choice was empty).
Item {
    id: root

    width: 800
    height: 600

    Component {
        id: pickerComponent
        Picker {}
    }
    SignalSpy {
        id: picked
        signalName: "picked"
    }

    TestCase {
        name: "Picker"
        when: windowShown

        function test_the_dialog_is_made_on_the_first_open_data() {
            return [
                { tag: "one file", folder: false, multiple: false, choice: "a.png", picked: ["a.png"] },
                { tag: "files", folder: false, multiple: true, choice: "b.txt", picked: ["b.txt"] },
                { tag: "a folder", folder: true, multiple: false, choice: "pictures", picked: ["pictures"] },
                { tag: "no file", folder: false, multiple: false, choice: "", picked: [] },
                { tag: "no folder", folder: true, multiple: false, choice: "", picked: [] },
            ]
        }
        function test_the_dialog_is_made_on_the_first_open(data) {
            const place = String(Fixture.makeFolder(["a.png", "b.txt"], ["pictures"]))
            verify(place !== "")
            const picker = createTemporaryObject(pickerComponent, root, {
                title: "Save to folder", folder: data.folder, multiple: data.multiple, currentFolder: place
            })
            picked.target = picker
            picked.clear()
            compare(picker.dialog, null, "nothing is made before it is asked for")
            picker.open()
            const dialog = picker.dialog
            verify(dialog !== null)
            tryCompare(dialog, "visible", true)
            compare(dialog.title, "Save to folder")
            compare(String(dialog.currentFolder), place)
            // A folder dialog has no file mode; a file dialog's follows `multiple`.
            compare(dialog.selectedFolder !== undefined, data.folder)
            if (!data.folder)
                compare(dialog.fileMode, data.multiple ? FileDialog.OpenFiles : FileDialog.OpenFile)

            const chosen = data.choice === "" ? "" : place + "/" + data.choice
            if (data.folder)
                dialog.selectedFolder = chosen
            else if (chosen !== "")
                dialog.selectedFile = chosen
            // As Qt hands on a choice the person accepted: the dialog's own selection is the platform's.
            dialog.accepted()
            picker.close()
            tryCompare(dialog, "visible", false)
            compare(picked.count, data.picked.length > 0 ? 1 : 0)
            if (data.picked.length > 0)
                compare(picked.signalArguments[0][0].map(url => String(url)), data.picked.map(name => place + "/" + name))

            picker.open()
            compare(picker.dialog, dialog, "the second open shows the same dialog")
            tryCompare(dialog, "visible", true)
            picker.close()
            tryCompare(dialog, "visible", false)
        }
    }
}
