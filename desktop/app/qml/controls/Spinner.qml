import QtQuick
import QtQuick.Shapes
import app.vellumtide

// The indeterminate progress ring: a 270-degree arc that turns, or, with reduced motion, breathes in
// opacity instead.
Item {
    id: spinner

    property color color: Theme.primary

    implicitWidth: 20
    implicitHeight: 20
    layer.enabled: width > 0 && height > 0
    layer.samples: 4
    layer.smooth: true

    Shape {
        id: ring
        anchors.fill: parent

        ShapePath {
            strokeColor: spinner.color
            strokeWidth: Math.max(2, spinner.width / 10)
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc {
                centerX: spinner.width / 2
                centerY: spinner.height / 2
                radiusX: spinner.width / 2 - 2
                radiusY: spinner.height / 2 - 2
                startAngle: 0
                sweepAngle: 270
            }
        }

        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            running: spinner.visible && !Theme.reduceMotion
        }

        SequentialAnimation on opacity {
            running: spinner.visible && Theme.reduceMotion
            loops: Animation.Infinite
            NumberAnimation { to: 0.35; duration: 600 }
            NumberAnimation { to: 1; duration: 600 }
            onRunningChanged: if (!running) ring.opacity = 1
        }
    }
}
