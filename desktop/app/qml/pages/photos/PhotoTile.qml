import QtQuick
import app.vellumtide

// One cell of the photo grid: the thumbnail (asked for while the tile exists, withdrawn when it goes first),
// a pill on the first photo of each later day, the play and length badges of a video, and the selection mark.
Item {
    id: tile
    required property Item host
    required property int index
    required property string itemId
    required property string name
    required property real date
    required property real prevDate
    required property bool isVideo
    required property int duration
    required property string thumb
    required property string fullUrl

    property string requestedThumbId: ""
    readonly property bool selected: { host.selectedIds; return host.isSelected(itemId) }
    readonly property bool firstOfDay: index === 0 || !host.sameDay(date, prevDate)
    readonly property bool choosing: host.selectMode || host.selectedCount > 0

    function checkThumb() {
        if (thumb === "" && itemId !== "") {
            if (requestedThumbId !== itemId) {
                if (requestedThumbId !== "")
                    Photos.dropThumb(requestedThumbId)
                requestedThumbId = itemId
                Photos.needThumb(itemId)
            }
        } else if (thumb !== "") {
            requestedThumbId = ""
        }
    }
    Component.onCompleted: checkThumb()
    onItemIdChanged: checkThumb()
    // A thumbnail that goes (the cache was cleared) is asked for again.
    onThumbChanged: checkThumb()
    Component.onDestruction: {
        if (requestedThumbId !== "" && thumb === "")
            Photos.dropThumb(requestedThumbId)
    }

    function activate() {
        if (choosing)
            host.toggleSelect(itemId, index, false)
        else
            host.openViewer(index)
    }

    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: name
    Accessible.onPressAction: activate()
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            tile.activate()
            event.accepted = true
        } else if (event.key === Qt.Key_Space) {
            tile.host.toggleSelect(tile.itemId, tile.index, false)
            event.accepted = true
        }
    }

    Rectangle {
        id: card
        anchors.fill: parent
        anchors.margins: 4
        radius: Theme.radiusSm
        // The thumbnail covers the whole card once it has faded in; drawing the fill beneath it as well would
        // cost every frame of a scroll on the software renderer.
        color: picture.opacity >= 1 ? "transparent" : Theme.surfaceContainerHigh
        clip: true
        border.width: tile.selected ? 3 : Theme.focusVisible(tile) ? 2 : Theme.inkstone ? 1 : 0
        border.color: tile.selected || Theme.focusVisible(tile) ? Theme.primary : Theme.outlineVariant

        Icon {
            anchors.centerIn: parent
            width: 24
            height: 24
            path: tile.isVideo ? Icons.video : Icons.photo
            color: Theme.surfaceContentVariant
            visible: picture.status !== Image.Ready
        }
        Image {
            id: picture
            objectName: "photoThumb"
            anchors.fill: parent
            anchors.margins: tile.selected ? 3 : 0
            source: tile.thumb
            asynchronous: true
            fillMode: Image.PreserveAspectCrop
            // Decoded at the size it is drawn (at most 256 px a side), so that each frame draws it unscaled.
            sourceSize.width: Math.min(256, Math.ceil(width * Screen.devicePixelRatio))
            sourceSize.height: Math.min(256, Math.ceil(height * Screen.devicePixelRatio))
            opacity: status === Image.Ready ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: Theme.fadeFast } }
        }
        Rectangle {
            anchors.fill: parent
            color: tile.selected ? Theme.alpha(Theme.primary, 0.18)
                 : hover.containsMouse ? Qt.rgba(0, 0, 0, 0.14) : "transparent"
        }
        Rectangle {
            visible: tile.firstOfDay && tile.index > 0 && tile.date > 0
            x: 6
            y: 6
            height: 22
            width: Math.min(pillText.implicitWidth + 14, card.width - 40)
            radius: 11
            color: Qt.rgba(0, 0, 0, 0.68)
            Txt {
                id: pillText
                anchors.centerIn: parent
                width: Math.min(implicitWidth, parent.width - 12)
                role: "caption"
                size: 11
                color: "white"
                elide: Text.ElideRight
                text: tile.host.shortDayLabel(tile.date)
            }
        }
        Rectangle {
            visible: tile.isVideo
            anchors.centerIn: parent
            width: 36
            height: 36
            radius: 18
            color: Qt.rgba(0, 0, 0, 0.62)
            border.width: 1.5
            border.color: "white"
            Icon {
                anchors.centerIn: parent
                width: 16
                height: 16
                path: Icons.play
                color: "white"
            }
        }
        Rectangle {
            visible: tile.isVideo
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 6
            height: 20
            width: lengthText.implicitWidth + 12
            radius: 10
            color: Qt.rgba(0, 0, 0, 0.72)
            Txt {
                id: lengthText
                anchors.centerIn: parent
                role: "caption"
                size: 11
                color: "white"
                text: tile.host.formatVideoDuration(tile.duration)
            }
        }
    }

    MouseArea {
        id: hover
        anchors.fill: card
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        property point pressAt
        property bool dragged: false
        // The full-size file is asked for as the press begins: the viewer that the click opens may find it.
        onPressed: (mouse) => {
            pressAt = Qt.point(mouse.x, mouse.y)
            dragged = false
            if (!tile.isVideo && tile.fullUrl === "")
                Photos.ensureFull(tile.itemId)
        }
        // Moved far enough while pressed: the file is dragged out, once.
        onPositionChanged: (mouse) => {
            if (!pressed || dragged)
                return
            const dx = mouse.x - pressAt.x
            const dy = mouse.y - pressAt.y
            if (Math.sqrt(dx * dx + dy * dy) > Qt.styleHints.startDragDistance) {
                dragged = true
                Photos.startDrag(tile.itemId)
            }
        }
        onClicked: (mouse) => {
            if (dragged)
                return
            const shift = (mouse.modifiers & Qt.ShiftModifier) !== 0
            const ctrl = (mouse.modifiers & Qt.ControlModifier) !== 0
            if (tile.choosing || shift || ctrl)
                tile.host.toggleSelect(tile.itemId, tile.index, shift)
            else
                tile.host.openViewer(tile.index)
        }
    }

    // Above every other layer, its click area a little larger than the circle.
    Rectangle {
        id: mark
        visible: tile.selected || hover.containsMouse || markArea.containsMouse || tile.choosing
        anchors.top: card.top
        anchors.right: card.right
        anchors.margins: 6
        width: 24
        height: 24
        radius: 12
        color: tile.selected ? Theme.primary : Qt.rgba(0, 0, 0, 0.48)
        border.width: tile.selected ? 0 : 1.5
        border.color: "white"
        Accessible.role: Accessible.CheckBox
        Accessible.name: qsTr("Select photo")
        Accessible.checkable: true
        Accessible.checked: tile.selected
        Accessible.onPressAction: tile.host.toggleSelect(tile.itemId, tile.index, false)
        Accessible.onToggleAction: tile.host.toggleSelect(tile.itemId, tile.index, false)
        Icon {
            anchors.centerIn: parent
            visible: tile.selected
            width: 14
            height: 14
            path: Icons.check
            color: Theme.primaryContent
        }
        MouseArea {
            id: markArea
            anchors.fill: parent
            anchors.margins: -6
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: (mouse) => tile.host.toggleSelect(tile.itemId, tile.index, (mouse.modifiers & Qt.ShiftModifier) !== 0)
        }
    }
}
