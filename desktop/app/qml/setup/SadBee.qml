import QtQuick
import QtQuick.Shapes

// The uninstaller's bee: drooping wings and antennae, brows raised in the middle, eyes looking down, a small
// frown and now and then a tear; it bobs slowly. Drawn on a 140 x 120 grid, fitted and centred; its colours are
// its own, since the uninstaller reads no theme.
Item {
    id: bee
    property bool animate: true
    property bool dark: false
    property color bodyColor: dark ? "#D9AE68" : "#E7B86A"
    property color stripeColor: dark ? "#2A2019" : "#3B2A1D"
    property color headColor: dark ? "#2A2019" : "#3B2A1D"
    property color wingColor: dark ? Qt.rgba(0.86, 0.90, 1.0, 0.30) : Qt.rgba(1, 1, 1, 0.92)
    property color wingEdge: dark ? Qt.rgba(1, 1, 1, 0.45) : Qt.rgba(0.23, 0.16, 0.11, 0.32)
    property color tearColor: dark ? "#9CC7F0" : "#6FA8DC"
    readonly property color rimColor: dark ? Qt.rgba(1, 1, 1, 0.22) : "transparent"
    implicitWidth: 140
    implicitHeight: 120
    // Qt 6.4 has no curve renderer: a multisampled layer keeps the curves and thin strokes smooth.
    layer.enabled: visible && width > 0 && height > 0
    layer.samples: 4
    layer.smooth: true

    Accessible.role: Accessible.Graphic
    Accessible.name: qsTr("A sad bee")

    property real bob: 0
    property real flutter: 0
    property real fall: 0
    onAnimateChanged: if (!animate) { bob = 0; flutter = 0; fall = 0 }

    SequentialAnimation on bob {
        running: bee.animate
        loops: Animation.Infinite
        NumberAnimation { from: 0; to: 3; duration: 1900; easing.type: Easing.InOutSine }
        NumberAnimation { from: 3; to: 0; duration: 1900; easing.type: Easing.InOutSine }
    }
    SequentialAnimation on flutter {
        running: bee.animate
        loops: Animation.Infinite
        PauseAnimation { duration: 2600 }
        NumberAnimation { from: 0; to: -7; duration: 240; easing.type: Easing.OutSine }
        NumberAnimation { from: -7; to: 0; duration: 520; easing.type: Easing.InOutSine }
    }
    SequentialAnimation on fall {
        running: bee.animate
        loops: Animation.Infinite
        PauseAnimation { duration: 3200 }
        NumberAnimation { from: 0; to: 1; duration: 1500; easing.type: Easing.InQuad }
        PropertyAction { value: 0 }
    }

    component Wing: Rectangle {
        id: wing
        property real cx
        property real cy
        property real rest
        x: cx - width / 2
        y: cy - height / 2
        radius: width / 2
        color: bee.wingColor
        border.width: 1.2
        border.color: bee.wingEdge
        antialiasing: true
        transform: Rotation {
            origin.x: wing.width / 2
            origin.y: wing.height
            angle: wing.rest + bee.flutter
        }
        Rectangle {
            x: (wing.width - width) / 2
            y: wing.height * 0.22
            width: 1
            height: wing.height * 0.62
            radius: 0.5
            color: bee.wingEdge
        }
    }

    // The grid, fitted by its centre; the bob moves it in the component's own units, after the fit.
    Item {
        id: grid
        width: 140
        height: 120
        x: (bee.width - width) / 2
        y: (bee.height - height) / 2 + bee.bob
        scale: Math.min(bee.width / 140, bee.height / 120)

        Wing { cx: 88; cy: 32; width: 17; height: 26; rest: 38; opacity: 0.7 }
        Wing { cx: 74; cy: 29; width: 20; height: 31; rest: 22 }

        Shape {
            anchors.fill: parent
            ShapePath {
                strokeWidth: 0
                strokeColor: "transparent"
                fillColor: bee.stripeColor
                startX: 110; startY: 62
                PathLine { x: 120; y: 67 }
                PathLine { x: 110; y: 72 }
                PathLine { x: 110; y: 62 }
            }
            ShapePath {
                strokeWidth: 0
                strokeColor: "transparent"
                fillColor: bee.bodyColor
                startX: 112; startY: 67
                PathAngleArc { centerX: 78; centerY: 67; radiusX: 34; radiusY: 24; startAngle: 0; sweepAngle: 360 }
            }
            ShapePath {
                strokeWidth: 0
                strokeColor: "transparent"
                fillColor: bee.stripeColor
                startX: 68; startY: 44.66
                PathLine { x: 76; y: 43.64 }
                PathLine { x: 76; y: 90.36 }
                PathLine { x: 68; y: 89.34 }
                PathLine { x: 68; y: 44.66 }
            }
            ShapePath {
                strokeWidth: 0
                strokeColor: "transparent"
                fillColor: bee.stripeColor
                startX: 86; startY: 44.27
                PathLine { x: 94; y: 46.42 }
                PathLine { x: 94; y: 87.58 }
                PathLine { x: 86; y: 89.73 }
                PathLine { x: 86; y: 44.27 }
            }
        }

        Shape {
            anchors.fill: parent
            ShapePath {
                strokeWidth: 2.2
                strokeColor: bee.headColor
                fillColor: "transparent"
                capStyle: ShapePath.RoundCap
                startX: 36; startY: 47
                PathQuad { x: 22; y: 44; controlX: 28; controlY: 36 }
            }
            ShapePath {
                strokeWidth: 2.2
                strokeColor: bee.headColor
                fillColor: "transparent"
                capStyle: ShapePath.RoundCap
                startX: 44; startY: 46
                PathQuad { x: 54; y: 38; controlX: 50; controlY: 34 }
            }
            ShapePath {
                strokeWidth: 0
                strokeColor: "transparent"
                fillColor: bee.headColor
                startX: 24.6; startY: 45
                PathAngleArc { centerX: 22; centerY: 45; radiusX: 2.6; radiusY: 2.6; startAngle: 0; sweepAngle: 360 }
                PathMove { x: 56.6; y: 39 }
                PathAngleArc { centerX: 54; centerY: 39; radiusX: 2.6; radiusY: 2.6; startAngle: 0; sweepAngle: 360 }
                PathMove { x: 59; y: 63 }
                PathAngleArc { centerX: 40; centerY: 63; radiusX: 19; radiusY: 18; startAngle: 0; sweepAngle: 360 }
            }
            ShapePath {
                strokeWidth: 1.2
                strokeColor: bee.rimColor
                fillColor: "transparent"
                startX: 59.4; startY: 63
                PathAngleArc { centerX: 40; centerY: 63; radiusX: 19.4; radiusY: 18.4; startAngle: 0; sweepAngle: 360 }
            }
            ShapePath {
                strokeWidth: 0
                strokeColor: "transparent"
                fillColor: "#FFFFFF"
                startX: 36.6; startY: 60
                PathAngleArc { centerX: 33; centerY: 60; radiusX: 3.6; radiusY: 3.6; startAngle: 0; sweepAngle: 360 }
                PathMove { x: 49.6; y: 60 }
                PathAngleArc { centerX: 46; centerY: 60; radiusX: 3.6; radiusY: 3.6; startAngle: 0; sweepAngle: 360 }
            }
            ShapePath {
                strokeWidth: 0
                strokeColor: "transparent"
                fillColor: bee.headColor
                startX: 34.7; startY: 61.4
                PathAngleArc { centerX: 33; centerY: 61.4; radiusX: 1.7; radiusY: 1.7; startAngle: 0; sweepAngle: 360 }
                PathMove { x: 47.7; y: 61.4 }
                PathAngleArc { centerX: 46; centerY: 61.4; radiusX: 1.7; radiusY: 1.7; startAngle: 0; sweepAngle: 360 }
            }
            ShapePath {
                strokeWidth: 1.8
                strokeColor: "#FFFFFF"
                fillColor: "transparent"
                capStyle: ShapePath.RoundCap
                startX: 29; startY: 54.5
                PathLine { x: 36; y: 52 }
                PathMove { x: 43; y: 52 }
                PathLine { x: 50; y: 54.5 }
            }
            ShapePath {
                strokeWidth: 1.8
                strokeColor: "#FFFFFF"
                fillColor: "transparent"
                capStyle: ShapePath.RoundCap
                startX: 35.5; startY: 71.5
                PathQuad { x: 44.5; y: 71.5; controlX: 40; controlY: 67.5 }
            }
        }

        Rectangle {
            objectName: "tear"
            visible: bee.animate
            x: 30.5
            y: 64 + 14 * bee.fall
            width: 4
            height: 5.5
            radius: 2
            color: bee.tearColor
            opacity: bee.fall < 0.05 ? 20 * bee.fall : 1 - bee.fall
        }
    }
}
