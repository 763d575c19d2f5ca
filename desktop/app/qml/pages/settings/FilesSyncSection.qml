import QtQuick
import app.vellumtide

// File choices: the Send to entries, sharing this PC's folders, LocalSend, opening shared files, voice
// recordings; the photo backup of each phone; and the synced folders with the sheet that adds one.
Column {
    id: section

    property Item page
    readonly property bool shown: page.currentSection === "files_sync"
    readonly property var rules: FolderSyncPreferences.folderSyncRules
    readonly property var backupPhones: PhotoBackup.phones
    readonly property string addPhoneId: {
        void DeviceList.count
        if (DeviceList.count <= 0)
            return ""
        const row = Math.min(Math.max(AppController.currentDevice, 0), DeviceList.count - 1)
        return DeviceList.deviceIdAt(row)
    }

    objectName: "section_files_sync"
    visible: shown
    width: shown ? parent.width : 0
    spacing: Theme.gutter

    Picker {
        id: backupFolderPicker
        property string phone
        folder: true
        title: qsTr("Back up photos into")
        onPicked: urls => PhotoBackup.chooseFolder(phone, String(urls[0]))
    }

    Picker {
        id: recordingsFolderPicker
        folder: true
        title: qsTr("Save recordings in")
        onPicked: urls => Preferences.chooseRecordingsFolder(String(urls[0]))
    }

    Card {
        width: section.width

        Column {
            width: parent.width

            PairRow {
                objectName: "filesSharePairRow"
                width: parent.width
                leftRow: ToggleRow {
                    objectName: "sendToMenuRow"
                    iconPath: Icons.send
                    title: page.linux ? qsTr("File manager Send to") : qsTr("File Explorer Send to")
                    description: qsTr("Send files from right-click menu.")
                    checked: Preferences.sendToMenu
                    onToggled: on => Preferences.sendToMenu = on
                }
                rightRow: ToggleRow {
                    objectName: "pcInPocketRow"
                    iconPath: Icons.folder
                    title: qsTr("Your PC in your pocket")
                    description: qsTr("Share Downloads, Documents, Desktop & Pictures.")
                    available: AppController.featureBuilt("pcStorage")
                    checked: Preferences.sharePcStorage
                    onToggled: on => Preferences.sharePcStorage = on
                }
            }
            Divider { width: parent.width }
            ToggleRow {
                objectName: "localsendRow"
                width: parent.width
                iconPath: Icons.globe
                title: qsTr("LocalSend on local network")
                description: qsTr("Share with nearby LocalSend devices without pairing.")
                checked: LocalSend.localsendEnabled
                onToggled: on => LocalSend.toggleLocalsend(on)
            }
            Divider { width: parent.width }
            ToggleRow {
                width: parent.width
                iconPath: Icons.openExternal
                title: qsTr("Open files shared from the phone")
                description: qsTr("Opens a shared photo or document as soon as it arrives.")
                objectName: "openSharedFilesRow"
                available: AppController.featureBuilt("openSharedFiles")
                checked: Preferences.openSharedFiles
                onToggled: on => Preferences.openSharedFiles = on
            }
            Divider { width: parent.width }
            ListRow {
                objectName: "recordingsRow"
                width: parent.width
                stackBelow: true
                iconPath: Icons.mic
                title: qsTr("Voice recordings")
                description: Preferences.recordingsFolder

                Row {
                    spacing: 8
                    Segmented {
                        anchors.verticalCenter: parent.verticalCenter
                        options: [
                            { value: "m4a", label: "M4A" },
                            { value: "mp3", label: "MP3" },
                            { value: "wav", label: "WAV" },
                            { value: "flac", label: "FLAC" }
                        ]
                        value: Preferences.recordingsFormat
                        onPicked: v => Preferences.recordingsFormat = v
                    }
                    Button {
                        anchors.verticalCenter: parent.verticalCenter
                        visible: !Preferences.recordingsFolderIsDefault
                        variant: "text"
                        size: "sm"
                        text: qsTr("Reset")
                        onClicked: Preferences.resetRecordingsFolder()
                    }
                    Button {
                        anchors.verticalCenter: parent.verticalCenter
                        variant: "tonal"
                        size: "sm"
                        text: qsTr("Choose folder")
                        onClicked: recordingsFolderPicker.open()
                    }
                }
            }
        }
    }

    Card {
        width: section.width

        Column {
            width: parent.width
            ListRow {
                objectName: "photoBackupRow"
                width: parent.width
                iconPath: Icons.photo
                title: qsTr("Photo backup")
                description: section.backupPhones.length > 0
                             ? qsTr("Copies new photos from every album into a folder on this PC, by year and month. Nothing is deleted, here or on the phone. Needs only the phone's photos permission.")
                             : qsTr("Pair a phone to back up its photos.")
            }

            Repeater {
                model: section.backupPhones

                delegate: Column {
                    id: backupDelegate

                    required property var modelData

                    width: parent.width
                    // The rows are made again whenever a phone's backup changes.
                    Component.onCompleted: console.info("photo backup status: " + modelData.name + ": " + modelData.status)
                    Divider { width: parent.width }
                    ListRow {
                        objectName: "photoBackupPhone"
                        width: parent.width
                        stackBelow: true
                        iconPath: Icons.phone
                        title: backupDelegate.modelData.name
                        description: backupDelegate.modelData.status + " · " + backupDelegate.modelData.folder

                        Accessible.name: qsTr("Photo backup of %1: %2").arg(backupDelegate.modelData.name)
                                         .arg(backupDelegate.modelData.status)

                        Row {
                            spacing: 8
                            Toggle {
                                anchors.verticalCenter: parent.verticalCenter
                                label: qsTr("Back up %1").arg(backupDelegate.modelData.name)
                                checked: Boolean(backupDelegate.modelData.enabled)
                                onToggled: on => PhotoBackup.setEnabled(backupDelegate.modelData.id, on)
                            }
                            Txt {
                                anchors.verticalCenter: parent.verticalCenter
                                role: "caption"
                                muted: true
                                text: qsTr("Videos")
                            }
                            Toggle {
                                anchors.verticalCenter: parent.verticalCenter
                                label: qsTr("Include videos")
                                checked: Boolean(backupDelegate.modelData.videos)
                                onToggled: on => PhotoBackup.setVideos(backupDelegate.modelData.id, on)
                            }
                            Button {
                                anchors.verticalCenter: parent.verticalCenter
                                variant: "text"
                                size: "sm"
                                iconPath: Icons.refresh
                                text: qsTr("Back up now")
                                enabled: Boolean(backupDelegate.modelData.enabled)
                                onClicked: PhotoBackup.backUpNow(backupDelegate.modelData.id)
                            }
                            Button {
                                anchors.verticalCenter: parent.verticalCenter
                                variant: "text"
                                size: "sm"
                                text: qsTr("Open folder")
                                onClicked: PhotoBackup.openFolder(backupDelegate.modelData.id)
                            }
                            Button {
                                anchors.verticalCenter: parent.verticalCenter
                                variant: "tonal"
                                size: "sm"
                                text: qsTr("Choose folder")
                                onClicked: {
                                    backupFolderPicker.phone = backupDelegate.modelData.id
                                    backupFolderPicker.open()
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    Card {
        width: section.width

        Column {
            width: parent.width

            ListRow {
                objectName: "syncedFoldersRow"
                width: parent.width
                iconPath: Icons.folder
                title: qsTr("Synced folders")
                description: qsTr("One-way or two-way folder sync between phone and PC.")

                Row {
                    spacing: 8
                    Button {
                        variant: "text"
                        size: "sm"
                        iconPath: Icons.refresh
                        text: qsTr("Sync now")
                        onClicked: FolderSyncPreferences.syncFoldersNow()
                    }
                    Button {
                        objectName: "addFolderBtn"
                        variant: "tonal"
                        size: "sm"
                        iconPath: Icons.plus
                        text: qsTr("Add folder")
                        enabled: section.addPhoneId !== ""
                        onClicked: page.folderSyncSheet.openFor(section.addPhoneId)
                    }
                }
            }

            Repeater {
                model: section.rules

                delegate: Column {
                    id: syncRuleDelegate

                    required property var modelData
                    readonly property bool twoWay: modelData.mode === "two_way"

                    width: parent.width
                    Divider { width: parent.width }
                    ListRow {
                        width: parent.width
                        iconPath: Icons.folder
                        title: syncRuleDelegate.modelData.phoneFolder + (syncRuleDelegate.twoWay ? " ⇄ " : " → ")
                               + syncRuleDelegate.modelData.pcFolder
                        description: syncRuleDelegate.twoWay ? qsTr("Two-way sync · conflict copies kept")
                                                             : qsTr("One-way · phone to PC")
                        Row {
                            spacing: 8
                            Button {
                                anchors.verticalCenter: parent.verticalCenter
                                variant: "text"
                                size: "sm"
                                iconPath: Icons.trash
                                text: qsTr("Remove")
                                onClicked: FolderSyncPreferences.removeFolderSyncRule(syncRuleDelegate.modelData.id)
                            }
                            Toggle {
                                anchors.verticalCenter: parent.verticalCenter
                                label: syncRuleDelegate.modelData.phoneFolder
                                checked: Boolean(syncRuleDelegate.modelData.enabled)
                                onToggled: on => FolderSyncPreferences.setFolderSyncRuleEnabled(syncRuleDelegate.modelData.id, on)
                            }
                        }
                    }
                }
            }
        }
    }
}
