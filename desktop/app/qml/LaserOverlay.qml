import QtQuick
import QtQuick.Window
import app.vellumtide

// A phone's laser pointer: a dot over everything on this PC's screen, in a small click-through window that never
// takes the focus. The phone sends its place as fractions of the screen the window is on.
ShapedWindow {
    id: overlay

    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.WindowTransparentForInput
           | Qt.WindowDoesNotAcceptFocus
    color: "transparent"
    // Cut to the halo: without a compositor nothing outside it would be see-through.
    shapeRadius: 24
    shapeInset: 4
    width: 56
    height: 56
    minimumWidth: 56
    maximumWidth: 56
    minimumHeight: 56
    maximumHeight: 56
    // A screen whose size is not known yet counts as one pixel: the dot waits in its corner.
    x: Math.round(Screen.virtualX + Shell.laserX * Math.max(1, Screen.width) - 28)
    y: Math.round(Screen.virtualY + Shell.laserY * Math.max(1, Screen.height) - 28)
    // Shown only while the dot can be seen: a fade to nothing ends hidden. Bound once the dot exists, since a
    // window's own visibility is settled before its content is made.
    Component.onCompleted: visible = Qt.binding(() => dotRoot.opacity > 0.01)

    Item {
        id: dotRoot
        objectName: "laserDot"
        anchors.fill: parent
        opacity: Shell.laserActive ? 1 : 0
        Behavior on opacity {
            NumberAnimation {
                duration: Theme.reduceMotion ? 0 : 160
                easing.type: Easing.OutCubic
            }
        }

        Rectangle {
            anchors.centerIn: parent
            width: 48
            height: 48
            radius: 24
            color: Theme.primary
            opacity: 0.28
        }
        Rectangle {
            anchors.centerIn: parent
            width: 28
            height: 28
            radius: 14
            color: Theme.primary
            opacity: 0.58
        }
        Rectangle {
            anchors.centerIn: parent
            width: 14
            height: 14
            radius: 7
            color: Theme.primary
            border.width: 2
            border.color: "#FFFFFF"
        }
    }
}
