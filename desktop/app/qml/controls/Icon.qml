import QtQuick
import app.vellumtide

// Draws one stroke icon: SVG path data on a 24 x 24 grid, centred and scaled by min(width, height) / 24,
// stroked with round caps and joins and never filled. The stroke is drawn once per path, colour and size into a
// picture that every icon alike shares, so a list of rows does not hold a render target for each of its icons.
Item {
    id: icon

    property string path
    property color color: Theme.surfaceContent
    property real stroke: 1.8

    readonly property real side: Math.min(width, height)

    implicitWidth: 20
    implicitHeight: 20

    Image {
        anchors.centerIn: parent
        width: icon.side
        height: icon.side
        visible: icon.path !== "" && icon.side > 0
        sourceSize: Qt.size(Math.ceil(icon.side), Math.ceil(icon.side))
        source: visible ? IconImages.source(icon.path, icon.color, icon.stroke) : ""
        smooth: true
    }
}
