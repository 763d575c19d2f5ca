import QtQuick
import app.vellumtide

// The media card: what one player of a phone or of this PC plays, and its controls. Every value is a row of
// `MediaList`; every control ends in one `MediaList.command`. Compact it shows the track with inline buttons
// and a seek bar; expanded, a larger cover, ten-second jumps and the volume row.
Card {
    id: card

    required property string deviceId
    required property string playerId
    required property string app
    required property string title
    required property string artist
    required property bool playing
    required property real duration
    required property real position
    required property real positionAt
    required property string art
    required property bool canPlay
    required property bool canPause
    required property bool canNext
    required property bool canPrevious
    required property bool canSeek

    property bool embeddedInHero: false
    property bool hasMultipleSources: false
    property int phoneVolume: 65
    property bool expanded: false
    property var media: MediaList

    signal sourceSelected(string source)

    readonly property bool isLocalPc: deviceId === "local"
    readonly property bool activelyRendered: visible && Qt.application.state === Qt.ApplicationActive
    property real now: Date.now()
    // Position plus the time since it was sampled while playing, never past the end; a clock behind the
    // sample adds nothing.
    readonly property real elapsed: {
        const base = Math.max(0, position)
        const ran = playing && positionAt > 0 ? Math.max(0, now - positionAt) : 0
        return duration > 0 ? Math.min(duration, base + ran) : base + ran
    }
    property real dragTo: -1
    readonly property real shown: dragTo >= 0 ? dragTo : elapsed
    readonly property int shownSeconds: Math.floor(Math.max(0, shown) / 1000)
    readonly property int remainingSeconds: Math.floor(Math.max(0, duration - shown) / 1000)
    property int dragVolume: -1
    readonly property int currentVolume: dragVolume >= 0 ? dragVolume : (isLocalPc ? DeckController.volume : phoneVolume)
    // This PC's mute stands apart from its level; a phone at 0 counts as muted.
    readonly property bool currentMuted: isLocalPc ? DeckController.muted : currentVolume <= 0

    padding: expanded ? 14 : 12
    radius: embeddedInHero ? 22 : Theme.radiusLg
    objectName: "nowPlaying"

    function send(action, to) {
        if (media && typeof media.command === "function")
            media.command(deviceId, playerId, action, to === undefined ? 0 : to)
    }
    function skipBy(deltaMs) {
        if (!canSeek || duration <= 0)
            return
        send("seek", Math.floor(Math.min(duration, Math.max(0, shown + deltaMs)) + 0.5))
    }
    function clockFromSec(s) {
        const h = Math.floor(s / 3600)
        const m = Math.floor((s % 3600) / 60)
        const sec = s % 60
        const two = n => (n < 10 ? "0" : "") + n
        return h > 0 ? h + ":" + two(m) + ":" + two(sec) : m + ":" + two(sec)
    }
    function switchSource(targetSource) {
        if (!hasMultipleSources || targetSource === (isLocalPc ? "local" : "phone"))
            return
        sourceSelected(targetSource)
    }

    Timer {
        interval: 500
        repeat: true
        running: card.activelyRendered && card.playing && card.duration > 0
        onTriggered: card.now = Date.now()
        onRunningChanged: card.now = Date.now()
    }
    Timer {
        id: volSettleTimer
        interval: 400
        onTriggered: card.dragVolume = -1
    }

    Column {
        id: content
        width: parent.width
        spacing: card.expanded ? 10 : 7

        // Header: the equaliser, where it plays, the app; then the card's own buttons.
        Item {
            width: parent.width
            height: 24

            Row {
                id: leftGroup
                anchors.left: parent.left
                anchors.right: rightGroup.left
                anchors.rightMargin: 6
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6

                Item {
                    id: equaliser
                    width: 3 * 2.5 + 2 * 2
                    height: 12
                    anchors.verticalCenter: parent.verticalCenter
                    Repeater {
                        model: [7.5, 11.5, 9.5]
                        Rectangle {
                            required property int index
                            required property real modelData
                            x: index * 4.5
                            width: 2.5
                            radius: 1.25
                            anchors.bottom: parent.bottom
                            height: card.playing ? modelData : 3.5
                            color: card.playing ? Theme.primary : Theme.surfaceContentVariant
                            Behavior on height {
                                enabled: !Theme.reduceMotion
                                NumberAnimation { duration: 180; easing.type: Easing.OutCubic }
                            }
                            Behavior on color { ColorAnimation { duration: 200 } }
                        }
                    }
                }

                Rectangle {
                    id: sourcePill
                    height: 21
                    radius: height / 2
                    anchors.verticalCenter: parent.verticalCenter
                    color: Theme.alpha(Theme.surfaceContent, Theme.dark ? 0.12 : 0.08)
                    border.width: card.hasMultipleSources ? 1 : 0
                    border.color: Theme.alpha(Theme.primary, 0.28)
                    width: card.hasMultipleSources ? segments.implicitWidth + 6 : badge.implicitWidth + 10

                    Row {
                        id: badge
                        visible: !card.hasMultipleSources
                        anchors.centerIn: parent
                        spacing: 4
                        Icon {
                            anchors.verticalCenter: parent.verticalCenter
                            path: card.isLocalPc ? Icons.desktop : Icons.phone
                            width: 11
                            height: width
                            color: Theme.primary
                        }
                        Txt {
                            anchors.verticalCenter: parent.verticalCenter
                            role: "caption"
                            size: 10
                            weight: 600
                            text: card.isLocalPc ? qsTr("This PC") : qsTr("Phone")
                        }
                    }
                    Row {
                        id: segments
                        visible: card.hasMultipleSources
                        anchors.centerIn: parent
                        spacing: 2
                        Repeater {
                            model: [{ source: "phone", text: qsTr("Phone"), icon: Icons.phone },
                                    { source: "local", text: qsTr("PC"), icon: Icons.desktop }]
                            Rectangle {
                                id: segment
                                required property var modelData
                                readonly property bool current: (modelData.source === "local") === card.isLocalPc
                                height: 17
                                radius: 8.5
                                width: segmentRow.implicitWidth + 10
                                color: current ? Theme.primary : "transparent"
                                Behavior on color { ColorAnimation { duration: 150 } }
                                Accessible.role: Accessible.PageTab
                                Accessible.name: modelData.text
                                Accessible.onPressAction: card.switchSource(modelData.source)
                                Row {
                                    id: segmentRow
                                    anchors.centerIn: parent
                                    spacing: 3.5
                                    Icon {
                                        anchors.verticalCenter: parent.verticalCenter
                                        path: segment.modelData.icon
                                        width: 10
                                        height: width
                                        color: segment.current ? Theme.primaryContent : Theme.surfaceContentVariant
                                    }
                                    Txt {
                                        anchors.verticalCenter: parent.verticalCenter
                                        role: "caption"
                                        size: 10
                                        weight: 600
                                        color: segment.current ? Theme.primaryContent : Theme.surfaceContentVariant
                                        text: segment.modelData.text
                                    }
                                }
                                MouseArea {
                                    anchors.fill: parent
                                    cursorShape: Qt.PointingHandCursor
                                    onClicked: card.switchSource(segment.modelData.source)
                                }
                            }
                        }
                    }
                }

                Txt {
                    anchors.verticalCenter: parent.verticalCenter
                    role: "caption"
                    weight: 600
                    color: card.playing ? Theme.primary : Theme.surfaceContentVariant
                    width: Math.max(36, leftGroup.width - equaliser.width - sourcePill.width - 16)
                    elide: Text.ElideRight
                    text: card.app !== "" ? card.app : qsTr("Now playing")
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            Row {
                id: rightGroup
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                IconButton {
                    readonly property string phone: card.media && typeof card.media.playOnPhoneName === "string" ? card.media.playOnPhoneName : ""
                    visible: card.isLocalPc && phone !== ""
                    width: 24
                    height: 24
                    iconSize: 13
                    iconPath: Icons.phone
                    label: qsTr("Play on %1").arg(phone)
                    onClicked: card.send("play_on_phone")
                }
                IconButton {
                    visible: !Theme.inkstone
                    width: 24
                    height: 24
                    iconSize: 13
                    iconPath: Icons.colorSwatch
                    tonal: Theme.isArtworkSeed
                    label: Theme.isArtworkSeed ? qsTr("Artwork color sync is on (click to turn off)")
                                               : qsTr("Sync app colors & blur to playing artwork")
                    onClicked: Preferences.seed = Theme.isArtworkSeed ? "wallpaper" : "artwork"
                }
                IconButton {
                    width: 24
                    height: 24
                    iconSize: 13
                    iconPath: card.expanded ? Icons.chevronUp : Icons.chevronDown
                    label: card.expanded ? qsTr("Compact player") : qsTr("More controls")
                    onClicked: card.expanded = !card.expanded
                }
            }
        }

        // The track: cover, title and artist, and while compact the three inline buttons.
        Item {
            width: parent.width
            height: Math.max(cover.height, texts.implicitHeight)

            Rectangle {
                id: cover
                readonly property int side: card.expanded ? 64 : 46
                width: side
                height: side
                anchors.verticalCenter: parent.verticalCenter
                radius: card.expanded ? Theme.radiusMd : Theme.radiusSm
                color: Theme.secondaryContainer
                scale: card.playing ? 1.0 : 0.95
                Behavior on scale {
                    enabled: !Theme.reduceMotion
                    NumberAnimation { duration: 200; easing.type: Easing.OutBack }
                }
                Behavior on width {
                    enabled: !Theme.reduceMotion
                    NumberAnimation { duration: 220; easing.type: Easing.OutCubic }
                }
                Behavior on height {
                    enabled: !Theme.reduceMotion
                    NumberAnimation { duration: 220; easing.type: Easing.OutCubic }
                }
                Icon {
                    anchors.centerIn: parent
                    visible: coverImage.status !== Image.Ready
                    path: Icons.music
                    width: card.expanded ? 24 : 18
                    height: width
                    color: Theme.secondaryContainerContent
                }
                RoundedImage {
                    id: coverImage
                    objectName: "cover"
                    anchors.fill: parent
                    radius: cover.radius
                    source: card.art
                    sourceSize: Qt.size(160, 160)
                    visible: card.art !== ""
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: card.expanded = !card.expanded
                }
            }

            Column {
                id: texts
                anchors.left: cover.right
                anchors.leftMargin: 11
                anchors.right: compactControls.visible ? compactControls.left : parent.right
                anchors.rightMargin: compactControls.visible ? 6 : 0
                anchors.verticalCenter: parent.verticalCenter
                spacing: card.expanded ? 3 : 1
                Txt {
                    objectName: "nowPlayingTitle"
                    width: parent.width
                    role: "title"
                    size: card.expanded ? 14 : 13
                    text: card.title !== "" ? card.title : card.app
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    elide: Text.ElideRight
                    wrapMode: card.expanded ? Text.WordWrap : Text.NoWrap
                    maximumLineCount: card.expanded ? 2 : 1
                }
                Txt {
                    width: parent.width
                    visible: card.artist !== ""
                    role: "bodySmall"
                    muted: true
                    size: card.expanded ? 12 : 11
                    elide: Text.ElideRight
                    text: card.artist
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            Row {
                id: compactControls
                visible: !card.expanded
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                IconButton {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 28; height: 28; iconSize: 14
                    iconPath: Icons.skipPrevious
                    label: qsTr("Previous")
                    enabled: card.canPrevious
                    onClicked: card.send("previous")
                }
                IconButton {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 34; height: 34; iconSize: 16
                    tonal: true
                    iconPath: card.playing ? Icons.pause : Icons.play
                    label: card.playing ? qsTr("Pause") : qsTr("Play")
                    enabled: card.playing ? card.canPause : card.canPlay
                    onClicked: card.send(card.playing ? "pause" : "play")
                }
                IconButton {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 28; height: 28; iconSize: 14
                    iconPath: Icons.skipNext
                    label: qsTr("Next")
                    enabled: card.canNext
                    onClicked: card.send("next")
                }
            }
        }

        // Seeking, while the track's length is known.
        Column {
            width: parent.width
            visible: card.duration > 0
            spacing: 2

            Item {
                id: bar
                readonly property real fraction: card.duration > 0 ? Math.min(1, Math.max(0, card.shown / card.duration)) : 0
                readonly property bool activeHover: card.canSeek && (seekMouse.containsMouse || seekMouse.pressed || bar.activeFocus)
                width: parent.width
                height: card.expanded ? 16 : 13
                activeFocusOnTab: card.canSeek
                Accessible.role: Accessible.Slider
                Accessible.name: qsTr("Position")
                Keys.onRightPressed: card.skipBy(5000)
                Keys.onLeftPressed: card.skipBy(-5000)

                function positionAt(x) {
                    return Math.floor(Math.min(1, Math.max(0, x / width)) * card.duration + 0.5)
                }

                Rectangle {
                    id: track
                    width: parent.width
                    height: bar.activeHover ? 7 : 4.5
                    anchors.verticalCenter: parent.verticalCenter
                    radius: height / 2
                    color: Theme.alpha(Theme.surfaceContent, Theme.dark ? 0.16 : 0.12)
                    Behavior on height {
                        enabled: !Theme.reduceMotion
                        NumberAnimation { duration: 150; easing.type: Easing.OutBack }
                    }
                    Rectangle {
                        height: parent.height
                        radius: parent.radius
                        width: Math.max(track.height, track.width * bar.fraction)
                        visible: bar.fraction > 0
                        color: Theme.primary
                    }
                }
                Rectangle {
                    visible: card.canSeek
                    width: 12
                    height: 12
                    radius: 6
                    anchors.verticalCenter: parent.verticalCenter
                    x: Math.min(Math.max(bar.width * bar.fraction - 6, 0), bar.width - 12)
                    color: Theme.primary
                    border.width: 2
                    border.color: Theme.surface
                    scale: seekMouse.pressed ? 1.22 : bar.activeHover ? 1.0 : card.playing ? 0.65 : 0
                    opacity: bar.activeHover ? 1.0 : card.playing ? 0.85 : 0
                    Behavior on scale {
                        enabled: !Theme.reduceMotion
                        NumberAnimation { duration: 150; easing.type: Easing.OutBack }
                    }
                }
                Rectangle {
                    visible: bar.activeFocus
                    anchors.fill: parent
                    anchors.margins: -3
                    radius: Theme.radiusXs + 3
                    color: "transparent"
                    border.width: 2
                    border.color: Theme.primary
                }
                MouseArea {
                    id: seekMouse
                    enabled: card.canSeek
                    anchors.fill: parent
                    anchors.leftMargin: -4
                    anchors.rightMargin: -4
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    preventStealing: true
                    onPressed: mouse => card.dragTo = bar.positionAt(mouse.x - 4)
                    onPositionChanged: mouse => { if (pressed) card.dragTo = bar.positionAt(mouse.x - 4) }
                    onReleased: mouse => {
                        const to = bar.positionAt(mouse.x - 4)
                        card.dragTo = -1
                        card.send("seek", to)
                    }
                    onCanceled: card.dragTo = -1
                }
            }
            Item {
                width: parent.width
                height: elapsedText.implicitHeight
                Txt {
                    id: elapsedText
                    objectName: "elapsed"
                    role: "caption"
                    size: 10
                    muted: true
                    text: card.clockFromSec(card.shownSeconds)
                }
                Txt {
                    anchors.right: parent.right
                    role: "caption"
                    size: 10
                    muted: true
                    text: "-" + card.clockFromSec(card.remainingSeconds)
                }
            }
        }

        // Expanded: the transport row with ten-second jumps, and the volume row.
        Column {
            width: parent.width
            visible: card.expanded
            spacing: 8
            opacity: visible ? 1 : 0
            Behavior on opacity {
                enabled: !Theme.reduceMotion
                NumberAnimation { duration: 180; easing.type: Easing.OutCubic }
            }

            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 10
                IconButton {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 32; height: 32; iconSize: 15
                    iconPath: Icons.rewind10
                    label: qsTr("Rewind 10 seconds")
                    enabled: card.canSeek && card.duration > 0
                    onClicked: card.skipBy(-10000)
                }
                IconButton {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 34; height: 34; iconSize: 18
                    iconPath: Icons.skipPrevious
                    label: qsTr("Previous")
                    enabled: card.canPrevious
                    onClicked: card.send("previous")
                }
                IconButton {
                    objectName: "playPause"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 42; height: 42; iconSize: 18
                    tonal: true
                    iconPath: card.playing ? Icons.pause : Icons.play
                    label: card.playing ? qsTr("Pause") : qsTr("Play")
                    enabled: card.playing ? card.canPause : card.canPlay
                    onClicked: card.send(card.playing ? "pause" : "play")
                }
                IconButton {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 34; height: 34; iconSize: 18
                    iconPath: Icons.skipNext
                    label: qsTr("Next")
                    enabled: card.canNext
                    onClicked: card.send("next")
                }
                IconButton {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 32; height: 32; iconSize: 15
                    iconPath: Icons.forward10
                    label: qsTr("Forward 10 seconds")
                    enabled: card.canSeek && card.duration > 0
                    onClicked: card.skipBy(10000)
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
                    iconPath: card.currentMuted ? Icons.soundOff : Icons.speaker
                    label: card.currentMuted ? qsTr("Unmute") : qsTr("Mute")
                    onClicked: card.send("mute", card.currentVolume)
                }
                Item {
                    id: volBar
                    readonly property real volFraction: card.currentMuted ? 0 : Math.min(1, Math.max(0, card.currentVolume / 100))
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
                            card.dragVolume = volBar.levelAt(mouse.x)
                        }
                        onPositionChanged: mouse => { if (pressed) card.dragVolume = volBar.levelAt(mouse.x) }
                        onReleased: mouse => {
                            card.dragVolume = volBar.levelAt(mouse.x)
                            card.send("volume", card.dragVolume)
                            volSettleTimer.restart()
                        }
                        onCanceled: card.dragVolume = -1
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

        // Which source shows, when both a phone and this PC play.
        Row {
            visible: card.hasMultipleSources
            anchors.horizontalCenter: parent.horizontalCenter
            height: 7
            spacing: 5
            Repeater {
                model: ["phone", "local"]
                Rectangle {
                    required property string modelData
                    readonly property bool current: (modelData === "local") === card.isLocalPc
                    anchors.verticalCenter: parent.verticalCenter
                    width: current ? 14 : 5.5
                    height: 5.5
                    radius: 2.75
                    color: current ? Theme.primary : Theme.alpha(Theme.surfaceContent, 0.28)
                    Behavior on width { NumberAnimation { duration: 180 } }
                    MouseArea {
                        anchors.fill: parent
                        anchors.margins: -4
                        cursorShape: Qt.PointingHandCursor
                        onClicked: card.switchSource(parent.modelData)
                    }
                }
            }
        }
    }
}
