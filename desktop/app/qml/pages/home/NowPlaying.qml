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
    // Off under reduced motion, and from the home while it is hidden, inactive or the window is being resized.
    property bool canAnimate: !Theme.reduceMotion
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

    Column {
        id: content
        width: parent.width
        spacing: card.expanded ? 10 : 7

        NowPlayingHeader {
            host: card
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
                    enabled: card.canAnimate
                    NumberAnimation { duration: 200; easing.type: Easing.OutBack }
                }
                Behavior on width {
                    enabled: card.canAnimate
                    NumberAnimation { duration: 220; easing.type: Easing.OutCubic }
                }
                Behavior on height {
                    enabled: card.canAnimate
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
                        enabled: card.canAnimate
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
                        enabled: card.canAnimate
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

        NowPlayingMore {
            host: card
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
                    Behavior on width { enabled: card.canAnimate; NumberAnimation { duration: 180 } }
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
