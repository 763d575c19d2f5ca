import QtQuick
import app.vellumtide

// Everything that went between this PC and its phones, newest first in day sections: searched, narrowed by
// kind and by device, paged in as the list scrolls. The rows, the search and the filters live in TimelineModel,
// so they outlast the page; the page holds only what is open on screen.
Item {
    id: page

    property bool active: true
    property bool confirmClearAll: false
    property bool deviceMenuOpen: false
    readonly property var kindOptions: [
        { key: "", label: qsTr("All"), icon: "" },
        { key: "file", label: qsTr("Files"), icon: Icons.folder },
        { key: "clip", label: qsTr("Clips"), icon: Icons.clipboard },
        { key: "link", label: qsTr("Links"), icon: Icons.globe },
        { key: "photo", label: qsTr("Photos"), icon: Icons.photo },
        { key: "recording", label: qsTr("Recordings"), icon: Icons.mic },
        { key: "session", label: qsTr("Sessions"), icon: Icons.mirror }
    ]
    readonly property string selectedDeviceName: {
        if (TimelineModel.deviceFilter === "")
            return qsTr("All devices")
        const row = DeviceList.count > 0 ? DeviceList.rowOf(TimelineModel.deviceFilter) : -1
        return row >= 0 ? DeviceList.deviceNameAt(row) : qsTr("A removed device")
    }
    readonly property real columnWidth: Math.min(860, width - 2 * Theme.contentPadding)
    readonly property real columnX: Math.max(Theme.contentPadding, (width - columnWidth) / 2)

    objectName: "timelinePage"
    visible: active
    onActiveChanged: if (!active) deviceMenuOpen = false

    // The timeline went empty (cleared, say): nothing is left to search or narrow.
    Connections {
        target: TimelineModel
        function onHasAnyChanged() {
            if (TimelineModel.hasAny)
                return
            page.confirmClearAll = false
            page.deviceMenuOpen = false
            header.clearSearch()
            if (TimelineModel.searchQuery !== "") TimelineModel.searchQuery = ""
            if (TimelineModel.kindFilter !== "") TimelineModel.kindFilter = ""
            if (TimelineModel.deviceFilter !== "") TimelineModel.deviceFilter = ""
        }
    }
    // With one device or none there is nothing to narrow by.
    Connections {
        target: DeviceList
        function onCountChanged() {
            if (DeviceList.count > 1)
                return
            page.deviceMenuOpen = false
            if (TimelineModel.deviceFilter !== "") TimelineModel.deviceFilter = ""
        }
    }

    Shortcut {
        sequence: "Esc"
        enabled: page.active && (page.deviceMenuOpen || page.confirmClearAll)
        onActivated: {
            if (page.deviceMenuOpen) page.deviceMenuOpen = false
            else page.confirmClearAll = false
        }
    }

    TimelineHeader {
        id: header

        page: page
        x: page.columnX
        y: Theme.contentPadding
        width: page.columnWidth
        visible: TimelineModel.hasAny
    }

    Column {
        objectName: "timelineEmpty"
        anchors.centerIn: parent
        anchors.verticalCenterOffset: TimelineModel.hasAny ? 30 : 0
        width: Math.min(420, page.width - 48)
        spacing: 10
        visible: TimelineModel.count === 0

        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 48
            height: 48
            radius: 24
            color: Theme.inkstone ? "transparent" : Theme.surfaceContainerHigh
            border.width: Theme.inkstone ? 1 : 0
            border.color: Theme.outlineVariant

            Icon {
                anchors.centerIn: parent
                width: 22
                height: 22
                path: Icons.history
                color: Theme.surfaceContentVariant
            }
        }
        Txt {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            role: "title"
            text: TimelineModel.hasAny ? qsTr("No matching items") : qsTr("No recent activity")
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Txt {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            role: "bodySmall"
            muted: true
            wrapMode: Text.WordWrap
            text: TimelineModel.hasAny ? qsTr("Clear the search or filter.")
                                       : qsTr("Shared files, clips, links, and photos appear here.")
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    ListView {
        id: listView

        objectName: "timelineList"
        x: page.columnX
        y: header.visible ? header.y + header.height + 12 : Theme.contentPadding
        width: page.columnWidth
        height: page.height - y
        visible: TimelineModel.count > 0
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        spacing: 8
        model: TimelineModel
        delegate: TimelineEntryRow {
            width: listView.width
        }
        footer: Item {
            width: listView.width
            height: TimelineModel.hasMore ? 56 : 24

            Button {
                objectName: "loadMoreButton"
                anchors.centerIn: parent
                visible: TimelineModel.hasMore
                variant: "tonal"
                size: "sm"
                text: qsTr("Load more")
                onClicked: TimelineModel.loadMore()
            }
        }
        // The next page is asked for while the end of the list comes within 260 of sight. The list's content
        // starts at originY, which drifts from 0 as rows of other heights than first guessed are laid out, and
        // the end can come into sight with no scroll (the height guessed anew, the window grown): each is watched.
        function loadWhenNearEnd() {
            if (TimelineModel.hasMore && contentHeight > height && contentY + height >= originY + contentHeight - 260)
                TimelineModel.loadMore()
        }
        onContentYChanged: loadWhenNearEnd()
        onContentHeightChanged: loadWhenNearEnd()
        onOriginYChanged: loadWhenNearEnd()
        onHeightChanged: loadWhenNearEnd()
    }

    TimelineDeviceMenu {
        page: page
        anchors.fill: parent
        z: 49
        visible: page.deviceMenuOpen && TimelineModel.hasAny && DeviceList.count > 1
        anchorItem: header.deviceButton
        menuRight: page.columnX + page.columnWidth
        menuTop: header.y + header.filterBottom
    }

    Rectangle {
        objectName: "timelineHighlight"
        anchors.fill: parent
        anchors.margins: 10
        radius: Theme.radiusLg
        color: "transparent"
        border.width: 2
        border.color: Theme.primary
        opacity: Guide.highlightTarget === "timeline:main" ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: Theme.fadeFast } }
    }
}
