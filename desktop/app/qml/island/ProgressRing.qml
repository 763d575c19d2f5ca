import QtQuick
import QtQuick.Shapes

// A transfer's progress as a ring: a faint full-circle track and an arc from twelve o'clock, clockwise, over
// `fraction` of the circle. Qt 6.4 has no curve renderer, so the shape renders multisampled for smooth edges.
Item {
    id: ring

    property real radius: 10.5
    property real strokeWidth: 2.6
    property real fraction: 0
    property color color: "white"
    property color trackColor: Qt.rgba(1, 1, 1, 0.16)

    layer.enabled: width > 0 && height > 0
    layer.samples: 4
    layer.smooth: true

    Shape {
        anchors.fill: parent

        ShapePath {
            strokeColor: ring.trackColor
            strokeWidth: ring.strokeWidth
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc {
                centerX: ring.width / 2
                centerY: ring.height / 2
                radiusX: ring.radius
                radiusY: ring.radius
                startAngle: 0
                sweepAngle: 360
            }
        }

        ShapePath {
            strokeColor: ring.color
            strokeWidth: ring.strokeWidth
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc {
                centerX: ring.width / 2
                centerY: ring.height / 2
                radiusX: ring.radius
                radiusY: ring.radius
                startAngle: -90
                sweepAngle: 360 * Math.max(0, Math.min(1, ring.fraction))
            }
        }
    }
}
