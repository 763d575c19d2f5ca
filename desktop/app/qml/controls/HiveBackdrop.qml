import QtQuick
import app.vellumtide

// The Hive theme's living honeycomb: soft hexagon lines that grow out from `origin`, breathe, and send a
// ring of light outward every `pulseSeconds`. Its colours come from its user; in the application it follows
// the theme's shared clock (`ownClock` false).
ShaderEffect {
    id: comb

    property bool animate: true
    property bool paused: false
    property bool ownClock: true
    property bool growIn: true
    property real cell: 24
    property real strength: 1
    property color lineColor
    property color glowColor
    property point origin: Qt.point(width / 2, height / 3)
    property int frameMs: 33
    property real breathSeconds: 6.0
    property real pulseSeconds: 4.5
    property real corner: 0
    property real reach: 0.62
    property real pulseReach: 0.75
    property real time: 0
    property real grow: 1
    readonly property size itemSize: Qt.size(width, height)
    readonly property real pulse: animate ? 1 : 0
    readonly property real breathPeriod: breathSeconds
    readonly property real pulsePeriod: pulseSeconds
    readonly property real reveal: grow * Math.sqrt(width * width + height * height)

    property real _base: 0
    property real _since: 0

    blending: true
    fragmentShader: "qrc:/shaders/hive.frag.qsb"

    Timer {
        interval: comb.frameMs
        repeat: true
        running: comb.ownClock && comb.animate && comb.visible && !comb.paused && comb.width > 0
        onRunningChanged: {
            if (running)
                comb._since = Date.now()
            else
                comb._base = comb.time
        }
        onTriggered: comb.time = comb._base + (Date.now() - comb._since) / 1000
    }

    NumberAnimation {
        id: growAnimation
        target: comb
        property: "grow"
        from: 0
        to: 1
        duration: 1800
        easing.type: Easing.OutCubic
    }

    Component.onCompleted: {
        if (growIn && animate) {
            grow = 0
            growAnimation.start()
        }
    }
}
