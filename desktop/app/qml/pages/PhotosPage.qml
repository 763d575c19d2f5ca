import QtQuick
import app.vellumtide

// The Photos page: the phone's albums on the left, its photos and videos in a grid on the right, newest first,
// loaded page by page as the grid scrolls, with the day of the topmost row over the grid. Albums, items,
// thumbnails and progress live in `Photos`; the page keeps only what it shows. The sections are in photos/.
Item {
    id: page
    objectName: "photosPage"

    property bool active: false
    property string deviceId
    property string deviceName

    visible: active

    readonly property var albums: Photos.albums
    readonly property var photosFeature: {
        AppController.capsRevision
        return deviceId !== "" ? Devices.featureState(deviceId, "files.recent_photos") : ({})
    }
    readonly property string currentAlbumName: {
        if (Photos.album === "")
            return qsTr("All photos")
        for (let i = 0; i < albums.length; ++i)
            if (albums[i].id === Photos.album)
                return albums[i].name
        return qsTr("Album")
    }
    readonly property int totalPhotosCount: {
        let sum = 0
        for (let i = 0; i < albums.length; ++i)
            sum += albums[i].count || 0
        return sum > 0 ? sum : Photos.count
    }
    readonly property bool phoneOffline: deviceId === ""
        || (Photos.status === "offline" && Photos.count === 0 && albums.length === 0)
    readonly property int albumsWidth: width < 760 ? 200 : 248

    // The selection and the viewer's row: all the page keeps of its own.
    property var selectedMap: ({})
    property var selectedIds: []
    property bool confirmDelete: false
    readonly property int selectedCount: selectedIds.length
    property bool selectMode: false
    property int lastClickedIndex: -1
    property int viewerIndex: -1
    onSelectedIdsChanged: confirmDelete = false

    function isSelected(id) { return selectedMap[id] === true }
    function storeSelection(map) {
        selectedMap = map
        selectedIds = Object.keys(map)
    }
    function toggleSelect(id, index, shiftHeld) {
        const map = Object.assign({}, selectedMap)
        if (shiftHeld && lastClickedIndex >= 0 && index >= 0 && Photos.count > 0) {
            for (let r = Math.min(lastClickedIndex, index); r <= Math.max(lastClickedIndex, index); ++r) {
                const rowId = Photos.idAt(r)
                if (rowId !== "")
                    map[rowId] = true
            }
        } else if (map[id] === true) {
            delete map[id]
        } else {
            map[id] = true
        }
        if (index >= 0)
            lastClickedIndex = index
        storeSelection(map)
    }
    function clearSelection() {
        selectedMap = ({})
        selectedIds = []
        selectMode = false
        lastClickedIndex = -1
    }
    readonly property var viewedItem: {
        Photos.revision
        if (viewerIndex < 0 || viewerIndex >= Photos.count)
            return null
        return Photos.itemAt(viewerIndex)
    }
    readonly property bool singleSelectedIsVideo: {
        Photos.revision
        return selectedCount === 1 && String(selectedIds[0]).startsWith("video:")
    }
    function showRow(index) {
        viewerIndex = index
        const id = Photos.idAt(index)
        if (id !== "" && !id.startsWith("video:"))
            Photos.ensureFull(id)
        // Near the loaded end an older page is asked for, so the next button comes back.
        if (Photos.more && index >= Photos.count - 6)
            Photos.loadOlder()
        console.info("photo viewer shown:", id)
    }
    function openViewer(index) {
        if (index < 0 || index >= Photos.count)
            return
        showRow(index)
    }
    function stepViewer(delta) {
        const next = viewerIndex + delta
        if (viewerIndex < 0 || next < 0 || next >= Photos.count)
            return
        showRow(next)
    }
    function selectAllLoaded() {
        const map = {}
        for (let r = 0; r < Math.min(Photos.count, 500); ++r) {
            const rowId = Photos.idAt(r)
            if (rowId !== "")
                map[rowId] = true
        }
        storeSelection(map)
        selectMode = true
    }
    function pickSaveFolder(ids) {
        saveToPicker.pendingIds = ids.slice()
        saveToPicker.open()
    }
    function pickDefaultFolder() { defaultFolderPicker.open() }

    Picker {
        id: defaultFolderPicker
        folder: true
        title: qsTr("Choose default folder for saved photos")
        onPicked: urls => Photos.chooseSaveFolder(String(urls[0]))
    }
    Picker {
        id: saveToPicker
        property var pendingIds: []
        folder: true
        title: qsTr("Save to folder")
        onPicked: urls => {
            if (pendingIds.length === 0)
                return
            Photos.saveItems(pendingIds, String(urls[0]))
            if (page.viewerIndex < 0)
                page.clearSelection()
        }
    }

    Shortcut {
        sequence: "Left"
        enabled: page.active && page.viewerIndex > 0
        onActivated: page.stepViewer(-1)
    }
    Shortcut {
        sequence: "Right"
        enabled: page.active && page.viewerIndex >= 0 && page.viewerIndex + 1 < Photos.count
        onActivated: page.stepViewer(1)
    }
    Shortcut {
        sequence: "Esc"
        enabled: page.active && (page.viewerIndex >= 0 || page.selectedCount > 0 || page.selectMode)
        onActivated: {
            if (page.viewerIndex >= 0)
                page.viewerIndex = -1
            else
                page.clearSelection()
        }
    }
    Shortcut {
        sequences: [StandardKey.Copy]
        readonly property bool viewingStill: page.viewerIndex >= 0 && page.viewedItem !== null && !page.viewedItem.isVideo
        enabled: page.active && (viewingStill || (page.selectedCount === 1 && !page.singleSelectedIsVideo))
        onActivated: Photos.copyItem(viewingStill ? page.viewedItem.id : page.selectedIds[0])
    }

    onAlbumsChanged: console.info("photo albums shown:", albums.length)
    Connections {
        target: Photos
        function onCountChanged() { console.info("photos shown:", Photos.count) }
        function onStatusChanged() { console.info("photos status:", Photos.status) }
    }

    function load() {
        if (active && deviceId !== "")
            Photos.open(deviceId)
    }
    Component.onCompleted: load()
    onActiveChanged: if (active) load()
    onDeviceIdChanged: {
        clearSelection()
        viewerIndex = -1
        load()
    }

    // --- days, as the banner over the grid and the tiles' pills name them -------------------------------------
    function sameDay(a, b) {
        if (!a || !b)
            return false
        const x = new Date(a), y = new Date(b)
        return x.getFullYear() === y.getFullYear() && x.getMonth() === y.getMonth() && x.getDate() === y.getDate()
    }
    function relativeDay(ms) {
        const today = new Date()
        if (sameDay(ms, today.getTime()))
            return qsTr("Today")
        const yesterday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1, 12)
        if (sameDay(ms, yesterday.getTime()))
            return qsTr("Yesterday")
        return ""
    }
    function withoutYear(pattern) {
        return pattern.replace(/\s*yyyy\s*(?:'年'|年)\s*|[,\s]+yyyy\b|\byyyy[,\s]+/g, "")
    }
    function dayLabel(ms) {
        if (!ms || ms <= 0)
            return ""
        const near = relativeDay(ms)
        if (near !== "")
            return near
        const date = new Date(ms)
        const format = Qt.locale().dateFormat(Locale.LongFormat)
        if (date.getFullYear() !== new Date().getFullYear())
            return date.toLocaleDateString(Qt.locale(), format)
        return date.toLocaleDateString(Qt.locale(), withoutYear(format))
    }
    function shortDayLabel(ms) {
        if (!ms || ms <= 0)
            return ""
        const near = relativeDay(ms)
        if (near !== "")
            return near
        const date = new Date(ms)
        let format = Qt.locale().dateFormat(Locale.LongFormat).replace(/dddd[,\s]*|[,\s]*dddd/g, "").replace(/MMMM/g, "MMM")
        if (date.getFullYear() === new Date().getFullYear())
            format = withoutYear(format)
        return date.toLocaleDateString(Qt.locale(), format)
    }
    function formatVideoDuration(ms) {
        if (!ms || ms <= 0)
            return "0:00"
        const total = Math.max(1, Math.round(ms / 1000))
        const h = Math.floor(total / 3600), m = Math.floor((total % 3600) / 60), s = total % 60
        const two = n => (n < 10 ? "0" : "") + n
        return h > 0 ? h + ":" + two(m) + ":" + two(s) : m + ":" + two(s)
    }

    // --- no phone, or an offline one with nothing held -------------------------------------------------------
    Column {
        objectName: "photosOffline"
        visible: page.phoneOffline
        anchors.centerIn: parent
        width: Math.min(page.width - 2 * Theme.contentPadding, 420)
        spacing: 12
        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 40
            height: 40
            stroke: 1.5
            path: Icons.photo
            color: Theme.surfaceContentVariant
        }
        Txt {
            width: parent.width
            role: "title"
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            text: page.deviceId === "" ? qsTr("Photos") : qsTr("%1 isn't connected").arg(page.deviceName)
        }
        Txt {
            width: parent.width
            role: "body"
            muted: true
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            text: page.deviceId === "" ? qsTr("Pair your phone to browse photos and albums.")
                                       : qsTr("Connect %1 to view photos.").arg(page.deviceName)
        }
    }

    AlbumsPane {
        id: albumsPane
        host: page
        visible: !page.phoneOffline
        width: page.albumsWidth
        height: page.height
    }

    Item {
        id: gridPane
        visible: !page.phoneOffline
        anchors.left: albumsPane.right
        anchors.right: parent.right
        height: page.height

        PhotosToolbar {
            id: toolbar
            host: page
            width: parent.width
            compact: gridPane.width < 540
        }

        Item {
            id: content
            anchors.top: toolbar.bottom
            anchors.bottom: parent.bottom
            width: parent.width

            Spinner {
                anchors.centerIn: parent
                visible: Photos.status === "loading" && Photos.count === 0
            }

            // Nothing held and the last request failed or was refused.
            Column {
                objectName: "photosProblem"
                visible: Photos.count === 0 && Photos.status !== "loading" && Photos.status !== "ready"
                anchors.centerIn: parent
                width: Math.min(400, content.width - 48)
                spacing: 10
                readonly property string name: page.deviceName
                Icon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 34
                    height: 34
                    stroke: 1.5
                    path: Icons.photo
                    color: Theme.surfaceContentVariant
                }
                Txt {
                    width: parent.width
                    role: "title"
                    size: 16
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignHCenter
                    text: Photos.status === "off" ? qsTr("Photos are off for %1").arg(parent.name)
                        : Photos.status === "unsupported" ? qsTr("Allow photos on %1").arg(parent.name)
                        : Photos.status === "offline" ? qsTr("%1 isn't connected").arg(parent.name)
                        : qsTr("Couldn't load photos")
                }
                Txt {
                    width: parent.width
                    role: "bodySmall"
                    muted: true
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignHCenter
                    text: Photos.status === "off" ? qsTr("Enable Photos in Settings.")
                        : Photos.status === "unsupported" ? qsTr("Grant photos permission on %1.").arg(parent.name)
                        : Photos.status === "offline" ? qsTr("Connect %1 to view photos.").arg(parent.name)
                        : qsTr("Unable to load photos.")
                }
                LockChip {
                    anchors.horizontalCenter: parent.horizontalCenter
                    feature: page.photosFeature
                    visible: label !== ""
                }
                Button {
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: Photos.status === "failed"
                    variant: "tonal"
                    size: "sm"
                    text: qsTr("Try again")
                    onClicked: Photos.refresh()
                }
            }

            Column {
                objectName: "photosEmpty"
                visible: Photos.status === "ready" && Photos.count === 0
                anchors.centerIn: parent
                width: Math.min(360, content.width - 48)
                spacing: 10
                Icon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 32
                    height: 32
                    stroke: 1.5
                    path: Icons.photo
                    color: Theme.surfaceContentVariant
                }
                Txt {
                    width: parent.width
                    role: "title"
                    size: 15
                    horizontalAlignment: Text.AlignHCenter
                    text: qsTr("No photos or videos")
                }
            }

            PhotoGrid {
                host: page
                anchors.fill: parent
                visible: Photos.count > 0
            }
        }
    }

    PhotoViewer {
        host: page
        anchors.fill: parent
        z: 2
    }

    Rectangle {
        anchors.fill: parent
        anchors.margins: 2
        radius: Theme.radiusLg
        color: "transparent"
        border.width: 2
        border.color: Theme.primary
        opacity: Guide.highlightTarget === "photos:main" ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: Theme.fadeFast } }
    }
}
