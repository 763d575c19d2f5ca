import QtQuick
import app.vellumtide

// The albums of the photos page: "All photos" first, then the phone's albums with their covers and counts.
// Picking one shows its items in the grid.
Item {
    id: pane
    required property Item host

    component AlbumRow: Item {
        id: row
        property string albumId
        property string title
        property int count: 0
        property string thumbUrl
        property bool selected: false
        signal clicked()

        height: 54
        activeFocusOnTab: true
        Accessible.role: Accessible.Button
        Accessible.name: title
        Accessible.onPressAction: row.clicked()
        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                row.clicked()
                event.accepted = true
            }
        }

        Rectangle {
            anchors.fill: parent
            anchors.margins: 3
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            radius: Theme.inkstone ? Theme.radiusSm : Theme.radiusMd
            color: row.selected ? Theme.secondaryContainer
                 : hover.containsMouse ? Theme.alpha(Theme.surfaceContent, 0.06) : "transparent"
            border.width: Theme.focusVisible(row) ? 2 : (row.selected && Theme.inkstone ? 1 : 0)
            border.color: Theme.focusVisible(row) ? Theme.primary : Theme.surfaceContent
        }
        Rectangle {
            id: cover
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            width: 36
            height: 36
            radius: Theme.radiusSm
            color: Theme.surfaceContainerHigh
            clip: true
            Icon {
                anchors.centerIn: parent
                width: 16
                height: 16
                path: Icons.photo
                color: Theme.surfaceContentVariant
                visible: coverImage.status !== Image.Ready
            }
            Image {
                id: coverImage
                anchors.fill: parent
                source: row.thumbUrl
                asynchronous: true
                fillMode: Image.PreserveAspectCrop
                sourceSize.width: 72
                sourceSize.height: 72
                visible: status === Image.Ready
            }
        }
        Column {
            anchors.left: cover.right
            anchors.leftMargin: 12
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            Txt {
                width: parent.width
                role: "body"
                elide: Text.ElideRight
                color: row.selected ? Theme.secondaryContainerContent : Theme.surfaceContent
                text: row.title
            }
            Txt {
                role: "caption"
                muted: !row.selected
                color: row.selected ? Theme.secondaryContainerContent : Theme.surfaceContentVariant
                text: qsTr("%1").arg(row.count)
            }
        }
        MouseArea {
            id: hover
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: row.clicked()
        }
    }

    function choose(albumId) {
        host.clearSelection()
        host.viewerIndex = -1
        Photos.selectAlbum(albumId)
    }

    Item {
        id: header
        width: parent.width
        height: 56
        Txt {
            x: 20
            anchors.verticalCenter: parent.verticalCenter
            role: "label"
            muted: true
            text: qsTr("Albums")
        }
        IconButton {
            anchors.right: parent.right
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            iconPath: Icons.refresh
            label: qsTr("Refresh")
            enabled: Photos.status !== "loading"
            onClicked: Photos.refresh()
        }
    }

    ListView {
        id: list
        objectName: "photoAlbums"
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        header: AlbumRow {
            width: list.width
            albumId: ""
            title: qsTr("All photos")
            count: pane.host.totalPhotosCount
            thumbUrl: pane.host.albums.length > 0 ? (pane.host.albums[0].thumb || "") : ""
            selected: Photos.album === ""
            onClicked: pane.choose("")
        }
        model: pane.host.albums
        delegate: AlbumRow {
            required property var modelData
            width: list.width
            albumId: modelData.id
            title: modelData.name
            count: modelData.count || 0
            thumbUrl: modelData.thumb || ""
            selected: Photos.album === modelData.id
            onClicked: pane.choose(modelData.id)
        }
    }

    Rectangle {
        anchors.right: parent.right
        width: 1
        height: parent.height
        color: Theme.outlineVariant
    }
}
