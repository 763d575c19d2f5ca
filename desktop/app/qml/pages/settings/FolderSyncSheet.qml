import QtQuick
import app.vellumtide

// Adds a synced folder: which phone folder, which PC folder, one way or both ways.
Sheet {
    id: sheet

    property string phoneId
    property string phoneFolder
    property string pcFolder
    property bool twoWay: false
    property bool pcChosen: false
    readonly property var common: ["DCIM/Camera", "Pictures/Screenshots", "Download", "Documents", "Music", "Movies",
                                   "Recordings"]
    readonly property string tidyPhoneFolder: tidy(phoneFolder)
    readonly property bool phoneFolderOk: tidyPhoneFolder !== "" && tidyPhoneFolder.split("/").indexOf("..") < 0

    // Slashes either way, blanks around parts, empty parts and "." parts do not count.
    function tidy(folder) {
        return String(folder).split(/[\/\\]/).map(p => p.trim()).filter(p => p !== "" && p !== ".").join("/")
    }

    function openFor(id) {
        phoneId = id
        twoWay = false
        pcChosen = false
        choosePhoneFolder("DCIM/Camera")
        open()
    }

    function choosePhoneFolder(folder) {
        phoneFolder = folder
        if (phoneFolderInput.text !== folder)
            phoneFolderInput.text = folder
        if (!pcChosen)
            pcFolder = FolderSyncPreferences.suggestedSyncFolder(folder)
    }

    objectName: "folderSyncSheet"
    cardWidth: 480

    Picker {
        id: folderSyncPcPicker
        folder: true
        title: qsTr("Sync into")
        onPicked: urls => sheet.pcFolder = FolderSyncPreferences.localFolder(String(urls[0]))
    }

    Column {
        width: parent.width
        spacing: 12

        Txt {
            width: parent.width
            role: "headline"
            wrapMode: Text.Wrap
            text: qsTr("Sync a folder")
        }
        Txt {
            width: parent.width
            role: "body"
            muted: true
            wrapMode: Text.Wrap
            text: qsTr("The phone asks once to let this PC in. Vellumtide there also needs All files access, or this folder under Selected folders only.")
        }
        Txt {
            role: "label"
            text: qsTr("Folder on the phone")
        }
        Flow {
            width: parent.width
            spacing: 6
            Repeater {
                model: sheet.common
                delegate: Chip {
                    required property string modelData
                    interactive: true
                    text: modelData
                    selected: sheet.tidyPhoneFolder === modelData
                    onClicked: sheet.choosePhoneFolder(modelData)
                }
            }
        }
        Rectangle {
            width: parent.width
            height: 40
            radius: Theme.radiusMd
            color: Theme.surfaceContainerHighest
            border.width: phoneFolderInput.activeFocus ? 2 : 1
            border.color: phoneFolderInput.activeFocus ? Theme.primary : Theme.outlineVariant
            TextInput {
                id: phoneFolderInput
                objectName: "phoneFolderInput"
                anchors.fill: parent
                anchors.margins: 10
                verticalAlignment: TextInput.AlignVCenter
                color: Theme.surfaceContent
                font.pixelSize: 14
                selectByMouse: true
                clip: true
                Accessible.role: Accessible.EditableText
                Accessible.name: qsTr("Folder on the phone")
                onTextEdited: sheet.choosePhoneFolder(text)
            }
        }
        Txt {
            role: "label"
            text: qsTr("Folder on this PC")
        }
        Row {
            width: parent.width
            spacing: 8
            Txt {
                width: parent.width - choosePcFolder.width - 8
                anchors.verticalCenter: parent.verticalCenter
                role: "body"
                elide: Text.ElideMiddle
                text: sheet.pcFolder
            }
            Button {
                id: choosePcFolder
                variant: "text"
                size: "sm"
                text: qsTr("Choose…")
                onClicked: {
                    sheet.pcChosen = true
                    folderSyncPcPicker.open()
                }
            }
        }
        Segmented {
            options: [
                { value: "one", label: qsTr("Phone to PC") },
                { value: "two", label: qsTr("Both ways") }
            ]
            value: sheet.twoWay ? "two" : "one"
            onPicked: v => sheet.twoWay = v === "two"
        }
        Txt {
            width: parent.width
            role: "body"
            muted: true
            wrapMode: Text.Wrap
            text: sheet.twoWay ? qsTr("Changes on either side are copied to the other. When a file changed on both, both versions are kept.")
                               : qsTr("New and changed files on the phone are copied to the PC. Nothing on the PC goes to the phone.")
        }
        SheetActions {
            Button {
                variant: "text"
                text: qsTr("Cancel")
                onClicked: sheet.close()
            }
            Button {
                variant: "fill"
                text: qsTr("Add")
                enabled: sheet.phoneFolderOk && sheet.pcFolder !== ""
                onClicked: {
                    FolderSyncPreferences.addFolderSyncRule(sheet.phoneId, sheet.tidyPhoneFolder, sheet.pcFolder, sheet.twoWay)
                    sheet.close()
                }
            }
        }
    }
}
