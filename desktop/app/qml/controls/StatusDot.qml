import QtQuick
import app.vellumtide

// The connection and readiness dot: the theme's success colour with a soft halo while `online`, the
// outline colour without one otherwise. Both changes are fades, kept with reduced motion too.
Item {
    property bool online: false

    implicitWidth: 13
    implicitHeight: 13

    Rectangle {
        anchors.centerIn: parent
        width: 13
        height: 13
        radius: 6.5
        color: Theme.success
        opacity: parent.online ? 0.22 : 0
        Behavior on opacity { NumberAnimation { duration: Theme.fadeNormal } }
    }
    Rectangle {
        anchors.centerIn: parent
        width: 7
        height: 7
        radius: 3.5
        color: parent.online ? Theme.success : Theme.outline
        Behavior on color { ColorAnimation { duration: Theme.fadeNormal } }
    }
}
