import QtQuick
import app.vellumtide

// The capsule's expanded content while hovered or while a call rings: a 48-pixel visual (artwork, transfer
// dial or activity badge), the two text lines with a thin progress bar, and the buttons that act on the
// activity. It acts only through the bridge objects and shows their reported state, never a guess.
Item {
    id: view

    required property var win
    readonly property alias controls: expandedControlsRow
    readonly property string mode: win.mode
    readonly property bool barShown: mode === "transfer" || (mode === "media" && win.mediaDuration > 0)
    readonly property real barFraction: {
        if (mode === "transfer")
            return win.transferJustFinished ? 1 : Math.max(0.04, win.activeTransferProgress)
        if (mode === "media" && win.mediaDuration > 0)
            return Math.max(0, Math.min(1, win.mediaPosition / win.mediaDuration))
        return 0
    }

    objectName: "expandedView"
    anchors.fill: parent
    anchors.leftMargin: 14
    anchors.rightMargin: 14
    anchors.topMargin: 12
    anchors.bottomMargin: 12
    visible: win.expanded
    opacity: win.expanded ? 1 : 0
    Behavior on opacity {
        NumberAnimation { duration: 160; easing.type: Easing.Linear }
    }

    Item {
        id: expLeftSlot
        width: 48
        height: 48
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter

        Rectangle {
            anchors.fill: parent
            visible: view.mode === "media"
            radius: 12
            color: Theme.alpha(Theme.primary, 0.24)
            Icon {
                anchors.centerIn: parent
                width: 22
                height: 22
                path: Icons.music
                color: Theme.primary
                visible: !(view.win.mediaArt !== "" && expArtImg.status === Image.Ready)
            }
            RoundedImage {
                id: expArtImg
                anchors.fill: parent
                radius: 12
                source: view.win.mediaArt
                sourceSize: Qt.size(112, 112)
            }
        }

        ProgressRing {
            objectName: "expandedDial"
            anchors.fill: parent
            visible: view.mode === "transfer"
            radius: 19
            strokeWidth: 3.4
            fraction: view.win.transferJustFinished ? 1 : Math.max(0.06, view.win.activeTransferProgress)
            color: view.win.transferJustFinished ? view.win.transferEndColor : Theme.primary
            Txt {
                objectName: "expandedDialText"
                anchors.centerIn: parent
                size: 10
                weight: 700
                color: "#FFFFFF"
                text: view.win.transferJustFinished ? (view.win.transferFailed ? "!" : "100%")
                                                    : Math.round(view.win.activeTransferProgress * 100) + "%"
            }
        }

        Rectangle {
            anchors.fill: parent
            visible: view.mode === "call" || view.mode === "notification" || view.mode === "waiting"
            radius: 24
            color: view.mode === "call" ? Qt.rgba(0.29, 0.87, 0.50, 0.22) : Theme.alpha(Theme.primary, 0.22)
            Icon {
                anchors.centerIn: parent
                width: 22
                height: 22
                path: view.mode === "call" ? Icons.call : (view.mode === "notification" ? Icons.bell : Icons.send)
                color: view.mode === "call" ? "#4ADE80" : Theme.primary
            }
        }
    }

    Column {
        id: texts
        objectName: "expandedTexts"
        anchors.left: expLeftSlot.right
        anchors.leftMargin: 12
        anchors.right: expandedControlsRow.left
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 3

        Txt {
            objectName: "expandedTitle"
            width: parent.width
            role: "title"
            size: 13
            weight: 600
            color: "#FFFFFF"
            text: view.win.primaryLabel
        }

        Txt {
            objectName: "expandedCaption"
            width: parent.width
            role: "caption"
            size: 11
            color: Qt.rgba(1, 1, 1, 0.68)
            text: view.win.secondaryLabel
        }

        Rectangle {
            objectName: "expandedBar"
            visible: view.barShown
            width: parent.width
            height: 3.5
            radius: 1.75
            color: Qt.rgba(1, 1, 1, 0.16)
            Rectangle {
                height: parent.height
                radius: parent.radius
                color: view.mode === "transfer" && view.win.transferJustFinished ? view.win.transferEndColor
                                                                                 : Theme.primary
                width: parent.width * view.barFraction
                Behavior on width {
                    NumberAnimation { duration: 180; easing.type: Easing.OutCubic }
                }
            }
        }
    }

    Row {
        id: expandedControlsRow
        objectName: "expandedControlsRow"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6

        RoundButton {
            objectName: "answerButton"
            visible: view.mode === "call" && PhoneCall.ringing && PhoneCall.canEnd
            diameter: 32
            fill: "#22C55E"
            iconPath: Icons.call
            iconSize: 15
            onTapped: PhoneCall.answer()
        }
        RoundButton {
            objectName: "muteButton"
            visible: view.mode === "call" && !PhoneCall.ringing && PhoneCall.controls
            diameter: 30
            fill: PhoneCall.muted ? Qt.rgba(1, 1, 1, 0.26) : Qt.rgba(1, 1, 1, 0.12)
            iconPath: PhoneCall.muted ? Icons.micOff : Icons.mic
            iconSize: 14
            onTapped: PhoneCall.setMute(!PhoneCall.muted)
        }
        RoundButton {
            objectName: "hangUpButton"
            visible: view.mode === "call" && PhoneCall.canEnd
            diameter: 32
            fill: "#EF4444"
            iconPath: Icons.callEnd
            iconSize: 15
            onTapped: PhoneCall.end()
        }
        RoundButton {
            objectName: "previousButton"
            label: qsTr("Previous")
            visible: view.mode === "media" && view.win.mediaCanPrev
            anchors.verticalCenter: parent.verticalCenter
            diameter: 28
            hoverFill: Qt.rgba(1, 1, 1, 0.20)
            iconPath: Icons.skipPrevious
            onTapped: MediaList.command(view.win.mediaDeviceId, view.win.mediaPlayerId, "previous", 0)
        }
        RoundButton {
            objectName: "playPauseButton"
            label: view.win.mediaPlaying ? qsTr("Pause") : qsTr("Play")
            visible: view.mode === "media"
            anchors.verticalCenter: parent.verticalCenter
            diameter: 34
            fill: Theme.primary
            iconPath: view.win.mediaPlaying ? Icons.pause : Icons.play
            iconSize: 15
            iconColor: Theme.primaryContent
            onTapped: MediaList.command(view.win.mediaDeviceId, view.win.mediaPlayerId,
                                        view.win.mediaPlaying ? "pause" : "play", 0)
        }
        RoundButton {
            objectName: "nextButton"
            label: qsTr("Next")
            visible: view.mode === "media" && view.win.mediaCanNext
            anchors.verticalCenter: parent.verticalCenter
            diameter: 28
            hoverFill: Qt.rgba(1, 1, 1, 0.20)
            iconPath: Icons.skipNext
            onTapped: MediaList.command(view.win.mediaDeviceId, view.win.mediaPlayerId, "next", 0)
        }
        RoundButton {
            objectName: "cancelButton"
            visible: view.mode === "transfer" && !view.win.transferJustFinished && view.win.activeTransferId !== ""
            anchors.verticalCenter: parent.verticalCenter
            diameter: 28
            fill: Qt.rgba(1, 1, 1, 0.10)
            hoverFill: Qt.rgba(1, 0.3, 0.3, 0.28)
            iconPath: Icons.close
            onTapped: TransferList.cancel(view.win.activeTransferId)
        }
    }
}
