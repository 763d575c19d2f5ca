import QtQuick
import app.vellumtide
import "../controls"

// The phone's sound is kept on the phone: said in the toolbar's corner once the toolbar is gone.
Rectangle {
    id: mutedBadge
    objectName: "mirrorMutedBadge"

    required property var host
    // The toolbar is on screen and has faded out completely.
    property bool toolbarGone: false
    width: 32
    height: 32
    radius: 16
    color: Qt.rgba(0, 0, 0, 0.68)
    opacity: Mirror.muted && !host.appWindow && toolbarGone ? 1 : 0
    visible: opacity > 0
    Behavior on opacity {
        enabled: Theme.moves(targetProperty.object)
        NumberAnimation { duration: Theme.fadeFast }
    }
    onVisibleChanged: console.info("mirror muted badge shows:", visible ? "yes" : "no")
    IconButton {
        anchors.centerIn: parent
        width: 28
        height: 28
        iconPath: Icons.soundOff
        iconSize: 14
        iconColor: "white"
        label: qsTr("Play the phone's sound here")
        onClicked: Mirror.toggleSound()
    }
}
