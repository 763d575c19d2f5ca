import QtQuick
import app.vellumtide

// One quick action of a device home: an icon and a title, with an optional corner action. A locked action is
// dimmed and says what it waits for instead of acting.
Rectangle {
    id: tile

    property string iconPath
    property string title
    property bool locked: false
    property string lockText
    property string cornerIcon
    property string cornerLabel

    signal clicked()
    signal cornerClicked()

    implicitHeight: 84
    height: 84
    radius: Theme.radiusMd
    color: mouse.containsMouse && !locked ? Theme.surfaceContainerHighest : Theme.surfaceContainerHigh
    border.width: Theme.inkstone ? 1 : 0
    border.color: Theme.outlineVariant
    opacity: locked ? 0.6 : 1
    // Pressed, tapped, Return, Enter, Space or a screen reader's press: all act only while available.
    activeFocusOnTab: !locked && visible && enabled
    scale: mouse.pressed && !locked && !Theme.reduceMotion ? Theme.pressScale : 1
    Behavior on scale {
        enabled: Theme.moves(targetProperty.object)
        NumberAnimation { duration: 170; easing.type: Easing.OutBack }
    }
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.onPressAction: if (!tile.locked) tile.clicked()
    Keys.onPressed: event => {
        if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter && event.key !== Qt.Key_Space)
            return
        event.accepted = true
        if (!tile.locked)
            tile.clicked()
    }

    // The keyboard's focus ring, never after a click.
    Rectangle {
        anchors.fill: parent
        radius: parent.radius
        color: "transparent"
        border.width: 2
        border.color: Theme.primary
        visible: Theme.focusVisible(tile)
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: tile.locked ? Qt.ArrowCursor : Qt.PointingHandCursor
        onClicked: if (!tile.locked) tile.clicked()
    }
    Column {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 12
        spacing: 4
        Icon {
            width: 20
            height: 20
            path: tile.iconPath
            color: Theme.surfaceContent
        }
        Txt {
            width: parent.width
            role: "title"
            size: 13
            elide: Text.ElideRight
            text: tile.title
        }
        Txt {
            visible: tile.locked && tile.lockText !== ""
            width: parent.width
            role: "caption"
            muted: true
            elide: Text.ElideRight
            text: tile.lockText
        }
    }
    IconButton {
        objectName: "cornerAction"
        visible: tile.cornerIcon !== "" && !tile.locked
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 4
        iconPath: tile.cornerIcon
        label: tile.cornerLabel
        onClicked: tile.cornerClicked()
    }
}
