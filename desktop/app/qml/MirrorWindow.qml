import QtQuick
import QtQuick.Window
import app.vellumtide
import "controls"

// One phone screen (or phone app) in a window of its own. The picture fills the window, letterboxed; the left
// button is a finger on the phone, the right button is Back and the middle button Home; the wheel scrolls, the
// keys that have a phone meaning go as named keys and typed text as text. The toolbar along the top holds the
// phone's Back, Home and Recents and Lock. While the phone is asked, or after it stopped, a card over the
// picture says so, with "Try again" once it stopped.
Window {
    id: win

    // The window's key in `Mirror.windows`, "<device id>/<window>".
    property string mirrorKey: ""

    readonly property var info: {
        const rows = Mirror.windows
        for (let i = 0; i < rows.length; ++i)
            if (rows[i] && rows[i].key === mirrorKey)
                return rows[i]
        return null
    }
    readonly property string phase: info ? info.phase : ""
    readonly property bool showing: phase === "showing"
    readonly property bool appWindow: info ? info.window > 0 : false
    readonly property string deviceName: info ? (info.name !== undefined && info.name !== "" ? info.name : (appWindow ? "" : info.title)) : ""
    readonly property bool recording: info ? info.recording === true : false
    readonly property string notice: info && info.notice ? info.notice : ""
    readonly property bool screenOff: info ? info.screenOff === true : false
    readonly property bool stayAwake: info ? info.stayAwake === true : false

    title: appWindow ? (deviceName !== "" ? qsTr("%1 · %2").arg(info.title).arg(deviceName) : info.title)
                     : deviceName !== "" ? qsTr("%1 · Vellumtide").arg(deviceName) : qsTr("Phone screen · Vellumtide")
    color: "black"
    visible: true
    minimumWidth: 240
    minimumHeight: 240
    width: 420
    height: 860

    // The first picture sizes the window to the phone's shape, within 85 % of the desktop.
    property bool sized: false
    function sizeToPicture() {
        const frame = video.frameSize
        if (sized || frame.width <= 0 || frame.height <= 0)
            return
        // An app window opens where the user left it last time.
        if (appWindow && info.savedWidth > 0 && info.savedHeight > 0) {
            x = info.savedX
            y = info.savedY
            width = Math.max(minimumWidth, info.savedWidth)
            height = Math.max(minimumHeight, info.savedHeight)
            sized = true
            return
        }
        const maxW = Screen.desktopAvailableWidth * 0.85
        const maxH = Screen.desktopAvailableHeight * 0.85 - toolbar.height
        const scale = Math.min(1, maxW / frame.width, maxH / frame.height)
        width = Math.max(minimumWidth, Math.round(frame.width * scale))
        height = Math.max(minimumHeight, Math.round(frame.height * scale) + toolbar.height)
        sized = true
    }

    onClosing: Mirror.stop(mirrorKey)
    onWidthChanged: { resizeTimer.restart(); placeTimer.restart() }
    onHeightChanged: { resizeTimer.restart(); placeTimer.restart() }
    onXChanged: placeTimer.restart()
    onYChanged: placeTimer.restart()
    onPhaseChanged: {
        if (showing) {
            video.forceActiveFocus()
            if (appWindow)
                resizeTimer.restart()
        }
    }

    // An app window's place and size, kept once a move or resize has settled (and only after the window took
    // its first size, so the opening size is not mistaken for the user's).
    Timer {
        id: placeTimer
        interval: 600
        onTriggered: if (win.appWindow && win.sized && win.visibility !== Window.Maximized && win.visibility !== Window.FullScreen)
                         Mirror.saveGeometry(win.mirrorKey, win.x, win.y, win.width, win.height)
    }

    Timer {
        id: resizeTimer
        interval: 300
        onTriggered: if (win.appWindow && win.showing) Mirror.resize(win.mirrorKey, video.width, video.height)
    }

    Rectangle {
        id: toolbar
        objectName: "mirrorToolbar"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        height: 40
        color: "#1b1b1f"
        Row {
            anchors.centerIn: parent
            spacing: 6
            Repeater {
                model: [
                    { name: "back", icon: Icons.back, label: qsTr("Back") },
                    { name: "home", icon: Icons.home, label: qsTr("Home") },
                    { name: "recents", icon: Icons.apps, label: qsTr("Recent apps") },
                    { name: "lock", icon: Icons.lock, label: qsTr("Lock phone") }
                ]
                delegate: IconButton {
                    required property var modelData
                    objectName: "mirror_" + modelData.name
                    iconPath: modelData.icon
                    label: modelData.label
                    iconColor: "white"
                    enabled: win.showing
                    opacity: enabled ? 1 : 0.4
                    onClicked: Mirror.pressKey(win.mirrorKey, modelData.name)
                }
            }
        }
    }

    // The phone's power while it is mirrored: kept awake, its own screen off (where the phone can).
    Row {
        objectName: "mirrorPowerControls"
        anchors.right: toolbar.right
        anchors.rightMargin: 6
        anchors.verticalCenter: toolbar.verticalCenter
        spacing: 4
        visible: win.width >= 320
        IconButton {
            objectName: "mirror_stayAwake"
            iconPath: Icons.coffee
            label: win.info && win.info.stayAwake ? qsTr("Let phone sleep") : qsTr("Keep phone awake")
            tonal: win.info ? win.info.stayAwake === true : false
            iconColor: tonal ? Theme.secondaryContainerContent : "white"
            enabled: win.showing
            opacity: enabled ? 1 : 0.4
            onClicked: Mirror.setStayAwake(win.mirrorKey, !(win.info && win.info.stayAwake))
        }
        IconButton {
            objectName: "mirror_screenOff"
            iconPath: Icons.screenOff
            label: win.info && win.info.screenOff ? qsTr("Turn phone screen back on") : qsTr("Turn phone screen off")
            tonal: win.info ? win.info.screenOff === true : false
            iconColor: tonal ? Theme.secondaryContainerContent : "white"
            enabled: win.showing
            opacity: enabled ? 1 : 0.4
            onClicked: Mirror.setScreenOff(win.mirrorKey, !(win.info && win.info.screenOff))
        }
    }

    VideoView {
        id: video
        objectName: "mirrorVideo"
        anchors.top: toolbar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        stream: win.mirrorKey
        focus: true
        acceptsText: win.showing
        onFrameSizeChanged: win.sizeToPicture()
        onTextCommitted: text => Mirror.typeText(win.mirrorKey, text)

        // The point as fractions of the picture, or null outside it.
        function at(x, y, clamp) {
            const r = pictureRect()
            if (r.width <= 0 || r.height <= 0)
                return null
            let fx = (x - r.x) / r.width
            let fy = (y - r.y) / r.height
            if (!clamp && (fx < 0 || fx > 1 || fy < 0 || fy > 1))
                return null
            return { x: Math.min(1, Math.max(0, fx)), y: Math.min(1, Math.max(0, fy)) }
        }

        Keys.onPressed: event => {
            if (!win.showing)
                return
            const ctrlOnly = (event.modifiers & Qt.ControlModifier) && !(event.modifiers & (Qt.AltModifier | Qt.ShiftModifier | Qt.MetaModifier))
            if (ctrlOnly && (event.key === Qt.Key_C || event.key === Qt.Key_X || event.key === Qt.Key_A)) {
                Mirror.pressKey(win.mirrorKey, event.key === Qt.Key_C ? "copy" : event.key === Qt.Key_X ? "cut" : "select_all")
                event.accepted = true
                return
            }
            const names = {}
            names[Qt.Key_Escape] = "back"; names[Qt.Key_Back] = "back"; names[Qt.Key_Home] = "home"
            names[Qt.Key_Return] = "enter"; names[Qt.Key_Enter] = "enter"; names[Qt.Key_Backspace] = "backspace"
            names[Qt.Key_Delete] = "delete"; names[Qt.Key_Left] = "left"; names[Qt.Key_Right] = "right"
            names[Qt.Key_Up] = "up"; names[Qt.Key_Down] = "down"; names[Qt.Key_Tab] = "tab"; names[Qt.Key_Backtab] = "tab"
            if (names[event.key] !== undefined) {
                Mirror.pressKey(win.mirrorKey, names[event.key])
                event.accepted = true
                return
            }
            if (event.text !== "" && !(event.modifiers & (Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier))) {
                Mirror.typeText(win.mirrorKey, event.text)
                event.accepted = true
            }
        }

        MouseArea {
            id: mouse
            anchors.fill: parent
            enabled: win.showing
            acceptedButtons: Qt.LeftButton | Qt.RightButton | Qt.MiddleButton
            cursorShape: Qt.PointingHandCursor
            property bool down: false
            property real lastMove: 0
            onPressed: m => {
                video.forceActiveFocus()
                if (m.button === Qt.RightButton) {
                    Mirror.pressKey(win.mirrorKey, "back")
                    return
                }
                if (m.button === Qt.MiddleButton) {
                    Mirror.pressKey(win.mirrorKey, "home")
                    return
                }
                const p = video.at(m.x, m.y, false)
                if (!p)
                    return
                down = true
                Mirror.touch(win.mirrorKey, "down", p.x, p.y)
            }
            onPositionChanged: m => {
                if (!down)
                    return
                const now = Date.now()
                if (now - lastMove < 16)
                    return
                lastMove = now
                const p = video.at(m.x, m.y, true)
                if (p)
                    Mirror.touch(win.mirrorKey, "move", p.x, p.y)
            }
            onReleased: m => {
                if (!down)
                    return
                down = false
                const p = video.at(m.x, m.y, true)
                if (p)
                    Mirror.touch(win.mirrorKey, "up", p.x, p.y)
            }
            onWheel: w => {
                const p = video.at(w.x, w.y, false)
                if (p)
                    Mirror.scroll(win.mirrorKey, p.x, p.y, -w.angleDelta.x / 120, -w.angleDelta.y / 120)
            }
        }
    }

    // Screenshot, recording and where the phone's sound plays, floating at the picture's right edge on a dark
    // backdrop so they read over any picture.
    Rectangle {
        x: mediaBar.x + mediaBar.childrenRect.x - 3
        y: mediaBar.y + mediaBar.childrenRect.y - 3
        width: mediaBar.childrenRect.width + 6
        height: mediaBar.childrenRect.height + 6
        radius: 20
        color: "#99000000"
        visible: mediaBar.visible
    }
    // A second column opens when the window is too low for one.
    Flow {
        id: mediaBar
        objectName: "mirrorMediaBar"
        anchors.top: video.top
        anchors.right: video.right
        anchors.margins: 8
        height: video.height - 16
        // Four 34 px buttons 4 px apart take 148 px: below that, two columns.
        width: height >= 148 ? 34 : 72
        flow: Flow.TopToBottom
        layoutDirection: Qt.RightToLeft
        spacing: 4
        visible: win.showing
        IconButton {
            objectName: "mirror_screenshot"
            iconPath: Icons.camera
            label: qsTr("Save screenshot")
            iconColor: "white"
            onClicked: Mirror.screenshotFile(win.mirrorKey)
        }
        IconButton {
            objectName: "mirror_copy"
            iconPath: Icons.copy
            label: qsTr("Copy screenshot")
            iconColor: "white"
            onClicked: Mirror.screenshotClipboard(win.mirrorKey)
        }
        IconButton {
            objectName: "mirror_record"
            iconPath: win.recording ? Icons.stopSquare : Icons.record
            label: win.recording ? qsTr("Stop recording") : qsTr("Record")
            iconColor: win.recording ? "#ff5a52" : "white"
            onClicked: Mirror.toggleRecording(win.mirrorKey)
        }
        IconButton {
            objectName: "mirror_sound"
            visible: !win.appWindow
            iconPath: Mirror.muted ? Icons.soundOff : Icons.speaker
            label: Mirror.muted ? qsTr("Play phone sound here") : qsTr("Keep sound on phone")
            iconColor: "white"
            onClicked: Mirror.toggleSound()
        }
    }

    // A short word on what a control just did, for a moment.
    Rectangle {
        objectName: "mirrorNotice"
        readonly property string text: win.info && win.info.notice ? win.info.notice : ""
        visible: text !== ""
        anchors.horizontalCenter: video.horizontalCenter
        anchors.top: video.top
        anchors.topMargin: 12
        width: Math.min(video.width - 24, noticeText.implicitWidth + 28)
        height: noticeText.implicitHeight + 14
        radius: height / 2
        color: "#cc26262b"
        Txt {
            id: noticeText
            anchors.centerIn: parent
            width: parent.width - 28
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            color: "white"
            role: "label"
            text: parent.text
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    // What the window waits for, or why it stopped.
    Rectangle {
        objectName: "mirrorStateCard"
        visible: !win.showing || video.frames === 0
        anchors.centerIn: video
        width: Math.min(video.width - 32, 320)
        height: cardColumn.implicitHeight + 40
        radius: 16
        color: "#26262b"
        Column {
            id: cardColumn
            anchors.centerIn: parent
            width: parent.width - 40
            spacing: 10
            Spinner {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: win.phase !== "ended"
            }
            Txt {
                objectName: "mirrorStateTitle"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                color: "white"
                role: "title"
                text: win.phase === "ended" ? (win.appWindow ? qsTr("%1 closed").arg(win.info.title) : qsTr("Mirroring stopped"))
                      : win.phase === "asking" ? (win.appWindow ? qsTr("Opening %1").arg(win.info.title) : qsTr("Allow it on your phone"))
                      : qsTr("Starting…")
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Txt {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                color: "#c8c8cc"
                visible: text !== ""
                text: win.phase === "ended" ? (win.info && win.info.reason !== "" ? win.info.reason : qsTr("The phone stopped sharing its screen."))
                      : win.phase === "asking" && !win.appWindow ? qsTr("Tap the notification on %1, then choose to share the entire screen.").arg(win.deviceName)
                      : ""
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Button {
                objectName: "mirrorTryAgain"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: win.phase === "ended"
                text: win.appWindow ? qsTr("Open again") : qsTr("Try again")
                onClicked: Mirror.reopen(win.mirrorKey)
            }
        }
    }
}
