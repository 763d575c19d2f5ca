import QtQuick
import app.vellumtide

// The media card's expanded rows: the transport with ten-second jumps, and the volume with the pill that says
// where this PC's sound plays.
Column {
    required property Item host
    width: parent.width
    visible: host.expanded
    spacing: 8
    opacity: visible ? 1 : 0
    Behavior on opacity {
        enabled: Theme.moves(targetProperty.object)
        NumberAnimation { duration: 180; easing.type: Easing.OutCubic }
    }
    // A dragged level shows until the player's report of it has had time to come back.
    Timer {
        id: volSettleTimer
        interval: 400
        onTriggered: host.dragVolume = -1
    }

    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 10
        IconButton {
            anchors.verticalCenter: parent.verticalCenter
            width: 32; height: 32; iconSize: 15
            iconPath: Icons.rewind10
            label: qsTr("Rewind 10 seconds")
            enabled: host.canSeek && host.duration > 0
            onClicked: host.skipBy(-10000)
        }
        IconButton {
            anchors.verticalCenter: parent.verticalCenter
            width: 34; height: 34; iconSize: 18
            iconPath: Icons.skipPrevious
            label: qsTr("Previous")
            enabled: host.canPrevious
            onClicked: host.send("previous")
        }
        IconButton {
            objectName: "playPause"
            anchors.verticalCenter: parent.verticalCenter
            width: 42; height: 42; iconSize: 18
            tonal: true
            iconPath: host.playing ? Icons.pause : Icons.play
            label: host.playing ? qsTr("Pause") : qsTr("Play")
            enabled: host.playing ? host.canPause : host.canPlay
            onClicked: host.send(host.playing ? "pause" : "play")
        }
        IconButton {
            anchors.verticalCenter: parent.verticalCenter
            width: 34; height: 34; iconSize: 18
            iconPath: Icons.skipNext
            label: qsTr("Next")
            enabled: host.canNext
            onClicked: host.send("next")
        }
        IconButton {
            anchors.verticalCenter: parent.verticalCenter
            width: 32; height: 32; iconSize: 15
            iconPath: Icons.forward10
            label: qsTr("Forward 10 seconds")
            enabled: host.canSeek && host.duration > 0
            onClicked: host.skipBy(10000)
        }
    }

    Item {
        width: parent.width
        height: 26
        IconButton {
            id: muteBtn
            objectName: "muteButton"
            width: 26; height: 26; iconSize: 14
            anchors.verticalCenter: parent.verticalCenter
            iconPath: host.currentMuted ? Icons.soundOff : Icons.speaker
            label: host.currentMuted ? qsTr("Unmute") : qsTr("Mute")
            onClicked: host.send("mute", host.currentVolume)
        }
        Item {
            id: volBar
            readonly property real volFraction: host.currentMuted ? 0 : Math.min(1, Math.max(0, host.currentVolume / 100))
            anchors.left: muteBtn.right
            anchors.leftMargin: 6
            anchors.right: speakerRoutePill.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            height: 16
            Accessible.role: Accessible.Slider
            Accessible.name: qsTr("Volume")
            function levelAt(x) {
                return Math.floor(Math.min(1, Math.max(0, x / width)) * 100 + 0.5)
            }
            Rectangle {
                id: volTrack
                width: parent.width
                height: volMouse.containsMouse || volMouse.pressed ? 6 : 4
                anchors.verticalCenter: parent.verticalCenter
                radius: height / 2
                color: Theme.alpha(Theme.surfaceContent, Theme.dark ? 0.16 : 0.12)
                Behavior on height { NumberAnimation { duration: 120 } }
                Rectangle {
                    height: parent.height
                    radius: parent.radius
                    width: volTrack.width * volBar.volFraction
                    color: Theme.primary
                }
            }
            MouseArea {
                id: volMouse
                anchors.fill: parent
                hoverEnabled: true
                preventStealing: true
                cursorShape: Qt.PointingHandCursor
                onPressed: mouse => {
                    volSettleTimer.stop()
                    host.dragVolume = volBar.levelAt(mouse.x)
                }
                onPositionChanged: mouse => { if (pressed) host.dragVolume = volBar.levelAt(mouse.x) }
                onReleased: mouse => {
                    host.dragVolume = volBar.levelAt(mouse.x)
                    host.send("volume", host.dragVolume)
                    volSettleTimer.restart()
                }
                onCanceled: host.dragVolume = -1
            }
        }
        // Where this PC's sound plays, on either source's card: its speakers or streamed to the phone.
        // The look follows the saved preference, not the tap.
        Rectangle {
            id: speakerRoutePill
            readonly property bool toPhone: Preferences.streamPcAudioToPhone
            readonly property color ink: toPhone ? Theme.secondaryContainerContent : Theme.surfaceContentVariant
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            height: 22
            radius: 11
            width: routeRow.implicitWidth + 12
            color: toPhone ? Theme.secondaryContainer
                           : Theme.alpha(Theme.surfaceContent, Theme.dark ? 0.10 : 0.07)
            border.width: toPhone ? 1 : 0
            border.color: Theme.primary
            Accessible.role: Accessible.Button
            Accessible.name: toPhone ? qsTr("Phone speaker") : qsTr("PC speaker")
            Accessible.onPressAction: Preferences.streamPcAudioToPhone = !Preferences.streamPcAudioToPhone
            Row {
                id: routeRow
                anchors.centerIn: parent
                spacing: 4
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    path: speakerRoutePill.toPhone ? Icons.phone : Icons.speaker
                    width: 11
                    height: width
                    color: speakerRoutePill.ink
                }
                Txt {
                    anchors.verticalCenter: parent.verticalCenter
                    role: "caption"
                    size: 10
                    weight: 600
                    color: speakerRoutePill.ink
                    text: speakerRoutePill.toPhone ? qsTr("Phone speaker") : qsTr("PC speaker")
                }
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: Preferences.streamPcAudioToPhone = !Preferences.streamPcAudioToPhone
            }
        }
    }
}
