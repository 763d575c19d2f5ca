import QtQuick
import QtQuick.Shapes
import app.vellumtide

// Draws one stroke icon: SVG path data on a 24 x 24 grid, centred and scaled by min(width, height) / 24,
// stroked with round caps and joins and never filled. Qt 6.4 has no curve renderer, so the item renders
// into a multisampled layer for smooth edges.
Item {
    id: icon

    property string path
    property color color: Theme.surfaceContent
    property real stroke: 1.8

    implicitWidth: 20
    implicitHeight: 20
    layer.enabled: path !== "" && width > 0 && height > 0
    layer.samples: 4
    layer.smooth: true

    Shape {
        width: 24
        height: 24
        anchors.centerIn: parent
        scale: Math.min(icon.width, icon.height) / 24
        visible: icon.path !== "" && scale > 0

        ShapePath {
            strokeColor: icon.color
            strokeWidth: icon.stroke
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            PathSvg { path: icon.path }
        }
    }
}
