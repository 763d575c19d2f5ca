import QtQuick
import app.vellumtide
import "IslandLogic.js" as Logic

// The capsule's compact content: a small symbol of the activity at the left, its title in the middle (scrolling
// when too long), and media buttons or the transfer's percentage at the right.
Item {
    id: view

    required property var win
    readonly property alias controls: compactMediaControls
    readonly property string mode: win.mode
    readonly property bool running: win.visible && !win.expanded

    objectName: "compactView"
    anchors.fill: parent
    anchors.leftMargin: 8
    anchors.rightMargin: 10
    visible: !win.expanded
    opacity: win.expanded ? 0 : 1
    Behavior on opacity {
        NumberAnimation { duration: 140; easing.type: Easing.Linear }
    }

    Item {
        id: compactLeftSlot
        width: 26
        height: 26
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter

        // Artwork, with the music symbol until the picture has loaded.
        Rectangle {
            anchors.fill: parent
            visible: view.mode === "media"
            radius: 8
            color: Theme.alpha(Theme.primary, 0.24)
            Icon {
                anchors.centerIn: parent
                width: 14
                height: 14
                path: Icons.music
                color: Theme.primary
                visible: !(view.win.mediaArt !== "" && compactArtImg.status === Image.Ready)
            }
            RoundedImage {
                id: compactArtImg
                anchors.fill: parent
                radius: 8
                source: view.win.mediaArt
                sourceSize: Qt.size(64, 64)
            }
        }

        ProgressRing {
            objectName: "compactRing"
            anchors.fill: parent
            visible: view.mode === "transfer"
            radius: 10.5
            strokeWidth: 2.6
            fraction: view.win.transferJustFinished ? 1 : Math.max(0.06, view.win.activeTransferProgress)
            color: view.win.transferJustFinished ? view.win.transferEndColor : Theme.primary
            Icon {
                anchors.centerIn: parent
                width: 11
                height: 11
                path: !view.win.transferJustFinished ? Icons.send : (view.win.transferFailed ? Icons.close : Icons.check)
                color: view.win.transferJustFinished ? view.win.transferEndColor : "#FFFFFF"
            }
        }

        Rectangle {
            anchors.fill: parent
            visible: view.mode === "call" || view.mode === "notification" || view.mode === "waiting"
            radius: 13
            color: view.mode === "call" ? Qt.rgba(0.29, 0.87, 0.50, 0.22) : Theme.alpha(Theme.primary, 0.22)
            Icon {
                anchors.centerIn: parent
                width: 14
                height: 14
                path: view.mode === "call" ? Icons.call : (view.mode === "notification" ? Icons.bell : Icons.send)
                color: view.mode === "call" ? "#4ADE80" : Theme.primary
            }
        }
    }

    Row {
        id: compactMediaControls
        objectName: "compactMediaControls"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4

        Item {
            id: equalizer
            visible: view.mode === "media"
            width: 3 * 2.2 + 2 * 1.8
            height: 12
            anchors.verticalCenter: parent.verticalCenter
            Repeater {
                model: 3
                Rectangle {
                    id: bar
                    required property int index
                    readonly property real peak: [9, 12, 10][index]
                    x: index * (2.2 + 1.8)
                    anchors.bottom: parent.bottom
                    width: 2.2
                    radius: 1.1
                    color: Theme.primary
                    height: view.win.mediaPlaying ? 8 : 3
                    SequentialAnimation on height {
                        running: view.running && view.win.mediaPlaying && !Theme.reduceMotion
                        loops: Animation.Infinite
                        NumberAnimation { from: 3; to: bar.peak; duration: 240 + 80 * bar.index; easing.type: Easing.InOutSine }
                        NumberAnimation { to: 3; duration: 220 + 70 * bar.index; easing.type: Easing.InOutSine }
                        onRunningChanged: if (!running) bar.height = Qt.binding(() => view.win.mediaPlaying ? 8 : 3)
                    }
                }
            }
        }

        Rectangle {
            visible: view.mode === "media"
            width: 24
            height: 24
            radius: 12
            anchors.verticalCenter: parent.verticalCenter
            color: cPlayHover.hovered ? Qt.rgba(1, 1, 1, 0.18) : Qt.rgba(1, 1, 1, 0.08)
            Accessible.role: Accessible.Button
            Accessible.name: view.win.mediaPlaying ? qsTr("Pause") : qsTr("Play")
            Accessible.onPressAction: MediaList.command(view.win.mediaDeviceId, view.win.mediaPlayerId,
                                                        view.win.mediaPlaying ? "pause" : "play", 0)
            Icon {
                anchors.centerIn: parent
                width: 12
                height: 12
                path: view.win.mediaPlaying ? Icons.pause : Icons.play
                color: "#FFFFFF"
            }
            HoverHandler {
                id: cPlayHover
                cursorShape: Qt.PointingHandCursor
            }
            TapHandler {
                onTapped: MediaList.command(view.win.mediaDeviceId, view.win.mediaPlayerId,
                                            view.win.mediaPlaying ? "pause" : "play", 0)
            }
        }

        Rectangle {
            visible: view.mode === "media" && view.win.mediaCanNext
            width: 24
            height: 24
            radius: 12
            anchors.verticalCenter: parent.verticalCenter
            color: cNextHover.hovered ? Qt.rgba(1, 1, 1, 0.18) : "transparent"
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Next")
            Accessible.onPressAction: MediaList.command(view.win.mediaDeviceId, view.win.mediaPlayerId, "next", 0)
            Icon {
                anchors.centerIn: parent
                width: 12
                height: 12
                path: Icons.skipNext
                color: Qt.rgba(1, 1, 1, 0.85)
            }
            HoverHandler {
                id: cNextHover
                cursorShape: Qt.PointingHandCursor
            }
            TapHandler {
                onTapped: MediaList.command(view.win.mediaDeviceId, view.win.mediaPlayerId, "next", 0)
            }
        }

        Txt {
            objectName: "compactPercent"
            visible: view.mode === "transfer" && !view.win.transferJustFinished
            anchors.verticalCenter: parent.verticalCenter
            role: "caption"
            size: 11
            weight: Font.Bold
            color: Theme.primary
            text: Logic.percentText(view.win.activeTransferProgress)
        }
    }

    Item {
        id: compactTitleClip
        objectName: "compactTitleClip"
        anchors.left: compactLeftSlot.right
        anchors.leftMargin: 9
        anchors.right: compactMediaControls.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        height: 24
        clip: true

        readonly property string titleText: view.mode === "media" && view.win.mediaArtist !== ""
                                            ? view.win.primaryLabel + "  \u00B7  " + view.win.mediaArtist
                                            : view.win.primaryLabel
        readonly property bool shouldMarquee: compactTitleMetrics.advanceWidth > width && view.running
                                              && !Theme.reduceMotion

        TextMetrics {
            id: compactTitleMetrics
            font: compactTitleTxt.font
            text: compactTitleClip.titleText
        }

        Txt {
            id: compactTitleTxt
            objectName: "compactTitleTxt"
            anchors.verticalCenter: parent.verticalCenter
            role: "label"
            size: 12
            weight: Font.DemiBold
            color: "#FFFFFF"
            text: compactTitleClip.titleText
            width: compactTitleClip.shouldMarquee ? compactTitleMetrics.advanceWidth : compactTitleClip.width
            elide: compactTitleClip.shouldMarquee ? Text.ElideNone : Text.ElideRight
            onTextChanged: {
                x = 0
                if (marquee.running)
                    marquee.restart()
            }
        }

        SequentialAnimation {
            id: marquee
            running: compactTitleClip.shouldMarquee
            loops: Animation.Infinite
            readonly property real overflow: compactTitleMetrics.advanceWidth - compactTitleClip.width
            PauseAnimation { duration: 1200 }
            NumberAnimation {
                target: compactTitleTxt
                property: "x"
                from: 0
                to: -Math.max(0, marquee.overflow + 12)
                duration: Math.max(1800, marquee.overflow * 28)
                easing.type: Easing.InOutSine
            }
            PauseAnimation { duration: 900 }
            NumberAnimation {
                target: compactTitleTxt
                property: "x"
                to: 0
                duration: 900
                easing.type: Easing.OutCubic
            }
            onRunningChanged: if (!running) compactTitleTxt.x = 0
        }
    }
}
