import QtQuick
import app.vellumtide

// A round button of the expanded island: a filled circle with a centred icon that acts on a tap and shows the
// pointing hand while the pointer is over it.
Rectangle {
    id: button

    property real diameter: 28
    property color fill: Qt.rgba(1, 1, 1, 0.08)
    property color hoverFill: fill
    property string iconPath
    property real iconSize: 13
    property color iconColor: "#FFFFFF"
    // What a screen reader calls it.
    property string label
    readonly property bool hovered: hover.hovered
    signal tapped()

    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: tapped()

    width: visible ? diameter : 0
    height: diameter
    radius: diameter / 2
    color: hover.hovered ? hoverFill : fill

    Icon {
        anchors.centerIn: parent
        width: button.iconSize
        height: button.iconSize
        path: button.iconPath
        color: button.iconColor
    }

    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }

    TapHandler {
        onTapped: button.tapped()
    }
}
