import QtQuick
import app.vellumtide

// The bar over the photo grid. Normally: the album's title and how many items are loaded, the requests to the
// phone for a new photo or a document scan, the save folder and Select. While choosing: how many are chosen,
// select all, and Copy, Open, Delete (armed by a first click), Save and Save to folder.
Item {
    id: bar
    required property Item host
    property bool compact: false
    height: 56
    // The short labels also when the full ones would run over the title: the whole bar's width, measured while
    // it was last shown whole, against the room beside a title of at least 140 px.
    property real fullActionsWidth: 0
    readonly property bool crowded: fullActionsWidth > 0 && width - 36 - 140 < fullActionsWidth
    readonly property bool narrow: compact || crowded
    // The same while choosing: Copy and Open as icons, no Select all, and the count cut to the room left.
    property real fullChooseWidth: 0
    readonly property bool chooseCrowded: fullChooseWidth > 0 && width - 16 - 12 - 10 - 36 - 6 - 90 < fullChooseWidth

    readonly property bool continuityBuilt: AppController.featureBuilt("continuityCamera")
    readonly property bool choosing: host.selectedCount > 0 || host.selectMode
    // Some chosen photo's save, copy or open still waits for the phone.
    readonly property bool chosenFetching: host.selectedIds.some(id => Photos.fetching.indexOf(id) >= 0)
    readonly property string folderText: {
        if (!narrow)
            return Photos.saveFolder
        const parts = Photos.saveFolder.split(/[\\/]/)
        const last = parts[parts.length - 1]
        return last !== "" ? last : Photos.saveFolder
    }

    // --- normal -------------------------------------------------------------------------------------------------
    Column {
        visible: !bar.choosing
        x: 20
        anchors.verticalCenter: parent.verticalCenter
        width: Math.max(0, normalActions.x - x - 12)
        clip: true
        Txt {
            width: parent.width
            role: "title"
            size: 16
            elide: Text.ElideRight
            text: bar.host.currentAlbumName
        }
        Txt {
            visible: Photos.count > 0
            role: "caption"
            muted: true
            text: Photos.more ? qsTr("%1+ items").arg(Photos.count)
                : Photos.count === 1 ? qsTr("1 item") : qsTr("%1 items").arg(Photos.count)
        }
    }
    Row {
        id: normalActions
        visible: !bar.choosing
        onWidthChanged: if (!bar.narrow && visible) bar.fullActionsWidth = width
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        // While the phone is asked for a photo or a scan: what it is asked, and a way to call it off.
        Txt {
            visible: Prompts.continuityCameraBusy
            anchors.verticalCenter: parent.verticalCenter
            role: "caption"
            muted: true
            text: Prompts.continuityCameraStatus
        }
        Button {
            visible: Prompts.continuityCameraBusy
            text: qsTr("Cancel")
            variant: "outline"
            size: "sm"
            iconPath: Icons.close
            onClicked: Prompts.cancelContinuityCamera()
        }
        // While photos saved, copied or opened from here wait for the phone: a way to stop waiting.
        Button {
            visible: Photos.saving
            text: bar.narrow ? qsTr("Stop") : qsTr("Stop fetching")
            Accessible.name: qsTr("Stop fetching photos")
            variant: "outline"
            size: "sm"
            iconPath: Icons.close
            onClicked: Photos.cancelFetch("")
        }
        Button {
            visible: !Prompts.continuityCameraBusy
            text: bar.narrow ? qsTr("Photo") : qsTr("Take photo")
            variant: "tonal"
            size: "sm"
            iconPath: Icons.camera
            enabled: bar.continuityBuilt
            Accessible.description: bar.continuityBuilt ? "" : qsTr("Not available on this PC yet")
            onClicked: Prompts.startContinuityCamera("photo")
        }
        Button {
            visible: !Prompts.continuityCameraBusy
            text: bar.narrow ? qsTr("Scan") : qsTr("Scan document")
            variant: "tonal"
            size: "sm"
            iconPath: Icons.clipboardList
            enabled: bar.continuityBuilt
            Accessible.description: bar.continuityBuilt ? "" : qsTr("Not available on this PC yet")
            onClicked: Prompts.startContinuityCamera("scan")
        }
        Chip {
            visible: Photos.count > 0
            anchors.verticalCenter: parent.verticalCenter
            interactive: true
            iconPath: Icons.folder
            text: bar.folderText
            Accessible.name: qsTr("Save folder: %1").arg(Photos.saveFolder)
            onClicked: bar.host.pickDefaultFolder()
        }
        Button {
            visible: Photos.count > 0
            text: qsTr("Select")
            variant: "tonal"
            size: "sm"
            iconPath: Icons.check
            onClicked: bar.host.selectMode = true
        }
    }

    // --- choosing -----------------------------------------------------------------------------------------------
    Row {
        id: chooseLeft
        visible: bar.choosing
        x: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
        IconButton {
            anchors.verticalCenter: parent.verticalCenter
            iconPath: Icons.close
            label: qsTr("Cancel selection")
            onClicked: bar.host.clearSelection()
        }
        Txt {
            anchors.verticalCenter: parent.verticalCenter
            width: bar.chooseCrowded ? Math.min(implicitWidth, Math.max(0, chooseRight.x - chooseLeft.x - 36 - 6 - 12))
                                     : implicitWidth
            elide: Text.ElideRight
            role: "title"
            size: 15
            text: bar.host.selectedCount > 0 ? qsTr("%1 selected").arg(bar.host.selectedCount)
                : bar.narrow ? qsTr("Select items") : qsTr("Click items to select")
        }
        Button {
            visible: !(bar.narrow && bar.host.selectedCount > 0) && !bar.chooseCrowded
            anchors.verticalCenter: parent.verticalCenter
            variant: "text"
            size: "sm"
            text: Photos.count > 500 ? qsTr("Select first 500") : qsTr("Select all")
            onClicked: bar.host.selectAllLoaded()
        }
    }
    Row {
        id: chooseRight
        visible: bar.choosing
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        onWidthChanged: if (!bar.chooseCrowded && visible) bar.fullChooseWidth = width
        readonly property bool one: bar.host.selectedCount === 1
        Button {
            visible: parent.one && !bar.host.singleSelectedIsVideo && !bar.chooseCrowded
            enabled: !bar.chosenFetching
            variant: "tonal"
            size: "sm"
            iconPath: Icons.copy
            text: qsTr("Copy")
            onClicked: Photos.copyItem(bar.host.selectedIds[0])
        }
        IconButton {
            visible: parent.one && !bar.host.singleSelectedIsVideo && bar.chooseCrowded
            enabled: !bar.chosenFetching
            tonal: true
            iconPath: Icons.copy
            label: qsTr("Copy")
            onClicked: Photos.copyItem(bar.host.selectedIds[0])
        }
        Button {
            visible: parent.one && !bar.chooseCrowded
            enabled: !bar.chosenFetching
            variant: "tonal"
            size: "sm"
            iconPath: Icons.openExternal
            text: qsTr("Open")
            onClicked: Photos.openItem(bar.host.selectedIds[0])
        }
        IconButton {
            visible: parent.one && bar.chooseCrowded
            enabled: !bar.chosenFetching
            tonal: true
            iconPath: Icons.openExternal
            label: qsTr("Open")
            onClicked: Photos.openItem(bar.host.selectedIds[0])
        }
        Button {
            objectName: "photosDelete"
            visible: bar.host.selectedCount > 0
            enabled: !bar.chosenFetching
            variant: bar.host.confirmDelete ? "fill" : "tonal"
            size: "sm"
            iconPath: Icons.trash
            text: bar.host.confirmDelete ? qsTr("Move to the phone's trash?") : qsTr("Delete")
            onClicked: {
                if (!bar.host.confirmDelete) {
                    bar.host.confirmDelete = true
                    return
                }
                Photos.deleteItems(bar.host.selectedIds)
                bar.host.clearSelection()
            }
        }
        Button {
            enabled: bar.host.selectedCount > 0 && !bar.chosenFetching
            variant: "fill"
            size: "sm"
            iconPath: Icons.download
            busy: bar.chosenFetching
            text: bar.host.selectedCount > 1 ? qsTr("Save (%1)").arg(bar.host.selectedCount) : qsTr("Save")
            onClicked: {
                Photos.saveItems(bar.host.selectedIds, "")
                bar.host.clearSelection()
            }
        }
        IconButton {
            enabled: bar.host.selectedCount > 0 && !bar.chosenFetching
            tonal: true
            iconPath: Icons.folder
            label: qsTr("Save to folder…")
            onClicked: bar.host.pickSaveFolder(bar.host.selectedIds)
        }
    }

    Divider {
        anchors.bottom: parent.bottom
        width: parent.width
    }
}
