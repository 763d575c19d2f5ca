import QtQuick
import app.vellumtide

// The photos in one virtualised grid of square tiles, in the phone's order; the next older page is asked for
// when the grid reaches its end, and a banner names the day of the topmost row.
Item {
    id: area
    required property Item host

    GridView {
        id: grid
        objectName: "photoGrid"
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 8
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        topMargin: 44
        bottomMargin: 24
        readonly property int columns: Math.max(2, Math.floor((width - 8) / 164))
        cellWidth: Math.floor((width - 8) / columns)
        cellHeight: cellWidth
        cacheBuffer: Math.max(0, height)
        model: Photos
        readonly property int topVisibleRow:
            Math.max(0, Math.floor(Math.max(0, contentY + 20) / Math.max(1, cellHeight)) * columns)

        delegate: PhotoTile {
            host: area.host
            width: grid.cellWidth
            height: grid.cellHeight
        }
        footer: Item {
            width: grid.width
            height: Photos.loadingOlder ? 52 : 0
            Spinner {
                anchors.centerIn: parent
                visible: Photos.loadingOlder
            }
        }
        onAtYEndChanged: {
            if (atYEnd && Photos.more && count > 0)
                Photos.loadOlder()
        }
    }

    readonly property string stickyDay: {
        Photos.revision
        if (Photos.count === 0)
            return ""
        const date = Photos.dateAt(Math.min(grid.topVisibleRow, Photos.count - 1))
        return date > 0 ? host.dayLabel(date) : ""
    }

    Rectangle {
        objectName: "photoDayBanner"
        x: 20
        y: 8
        visible: Photos.count > 0 && area.stickyDay !== ""
        height: 28
        width: dayText.implicitWidth + 24
        radius: Theme.pill(height)
        color: Theme.alpha(Theme.surfaceContainerHigh, 0.92)
        border.width: Theme.inkstone ? 1 : 0
        border.color: Theme.outlineVariant
        Txt {
            id: dayText
            anchors.centerIn: parent
            role: "label"
            size: 12
            text: area.stickyDay
        }
    }
}
