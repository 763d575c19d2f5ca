import QtQuick
import QtQuick.Shapes

// The uninstaller's bee: a small honey bee with drooping antennae that bobs slowly while motion is allowed.
Item {
    id: bee
    property bool animate: true
    property bool dark: false
    implicitWidth: 150
    implicitHeight: 128

    property real bob: 0
    SequentialAnimation on bob {
        running: bee.animate
        loops: Animation.Infinite
        NumberAnimation { from: 0; to: 1; duration: 1600; easing.type: Easing.InOutSine }
        NumberAnimation { from: 1; to: 0; duration: 1600; easing.type: Easing.InOutSine }
    }

    Item {
        anchors.fill: parent
        transform: Translate { y: 4 * bee.bob }
        // Wings.
        Rectangle { x: 44; y: 22; width: 34; height: 44; radius: 17; rotation: -24
                    color: bee.dark ? Qt.rgba(1, 1, 1, 0.22) : Qt.rgba(0.55, 0.62, 0.70, 0.28) }
        Rectangle { x: 74; y: 22; width: 34; height: 44; radius: 17; rotation: 24
                    color: bee.dark ? Qt.rgba(1, 1, 1, 0.22) : Qt.rgba(0.55, 0.62, 0.70, 0.28) }
        // Body with its stripes.
        Rectangle {
            id: body
            x: 39; y: 50; width: 72; height: 56; radius: 28
            color: bee.dark ? "#FFB95F" : "#E5A13E"
            clip: true
            Rectangle { x: 22; y: 0; width: 10; height: parent.height; color: "#2C1600" }
            Rectangle { x: 42; y: 0; width: 10; height: parent.height; color: "#2C1600" }
        }
        // Head and a sad face.
        Rectangle { id: head; x: 18; y: 56; width: 40; height: 40; radius: 20; color: "#2C1600" }
        Rectangle { x: 28; y: 70; width: 5; height: 5; radius: 2.5; color: "#FFFFFF" }
        Rectangle { x: 42; y: 70; width: 5; height: 5; radius: 2.5; color: "#FFFFFF" }
        Shape {
            anchors.fill: parent
            ShapePath {
                strokeColor: "#FFFFFF"; strokeWidth: 2; fillColor: "transparent"; capStyle: ShapePath.RoundCap
                startX: 30; startY: 86
                PathQuad { x: 45; y: 86; controlX: 37.5; controlY: 80 }
            }
            ShapePath {
                strokeColor: "#2C1600"; strokeWidth: 2.5; fillColor: "transparent"; capStyle: ShapePath.RoundCap
                startX: 30; startY: 58
                PathQuad { x: 14; y: 50; controlX: 18; controlY: 40 }
            }
            ShapePath {
                strokeColor: "#2C1600"; strokeWidth: 2.5; fillColor: "transparent"; capStyle: ShapePath.RoundCap
                startX: 44; startY: 57
                PathQuad { x: 40; y: 40; controlX: 48; controlY: 44 }
            }
        }
    }
}
