import QtQuick
import QtQuick.Window
import app.vellumtide
import "controls"
import "mirror"

// One phone screen (or phone app) in a window of its own. The picture fills the window, letterboxed; the left
// button is a finger on the phone, the right button is Back and the middle button Home; the wheel scrolls, the
// keys that have a phone meaning go as named keys and typed text as text. A toolbar floats in the top right
// corner while the pointer is near it (or a recording runs, the phone's screen is off, a button has the focus),
// so the picture stays clear otherwise. While the phone is asked, or after it stopped, a card over the picture
// says so, with "Try again" once it stopped.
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
    // The phone takes this PC's input for this window.
    readonly property bool canControl: info ? info.canControl === true : false
    // Whole seconds the running recording has lasted, from the record's start time.
    property int recordingElapsedSecs: 0
    function updateRecordingElapsed() {
        const started = info && info.recordingStartedMs ? Number(info.recordingStartedMs) : 0
        recordingElapsedSecs = recording && started > 0 ? Math.max(0, Math.floor((Date.now() - started) / 1000)) : 0
    }
    function formatDuration(secs) {
        const minutes = Math.floor(secs / 60)
        const seconds = secs % 60
        return (minutes < 10 ? "0" : "") + minutes + ":" + (seconds < 10 ? "0" : "") + seconds
    }
    onInfoChanged: updateRecordingElapsed()
    Timer {
        interval: 1000
        repeat: true
        running: win.recording
        onTriggered: win.updateRecordingElapsed()
    }
    // Keeps the toolbar shown for a moment after the pointer entered the picture.
    Timer {
        id: toolbarWakeTimer
        interval: 1800
    }

    title: appWindow ? (deviceName !== "" ? qsTr("%1 · %2").arg(info.title).arg(deviceName) : info.title)
                     : deviceName !== "" ? qsTr("%1 · Vellumtide").arg(deviceName) : qsTr("Phone screen · Vellumtide")
    color: "black"
    visible: true
    minimumWidth: 240
    minimumHeight: 240
    width: 420
    height: 860

    // The picture sizes the window to the phone's shape, within 85 % of the desktop: the first picture, and for
    // the whole screen a later one whose shape differs (the phone turned). An app window opens where the user
    // left it and swaps its sides when its app turns the phone's display.
    property bool sized: false
    // Size and place changes come from the user, not from the window sizing itself.
    property bool readyForResize: false
    // Kept where it was left while some screen still shows enough of its title bar, else moved onto its screen.
    function placeOnScreen(px, py, w, h) {
        const spot = WindowSpot.spot(px, py, w, h, Qt.application.screens, Screen)
        x = spot.x
        y = spot.y
    }
    function sizeToPicture() {
        const frame = video.frameSize
        if (frame.width <= 0 || frame.height <= 0)
            return
        const availW = Screen.desktopAvailableWidth > 0 ? Screen.desktopAvailableWidth : 1920
        const availH = Screen.desktopAvailableHeight > 0 ? Screen.desktopAvailableHeight : 1080
        const savedW = info && info.savedWidth ? info.savedWidth : 0
        const savedH = info && info.savedHeight ? info.savedHeight : 0
        if (!sized && appWindow && savedW >= 240 && savedH >= 240) {
            readyForResize = false
            const w = Math.max(240, Math.min(Math.round(availW * 0.95), savedW))
            const h = Math.max(240, Math.min(Math.round(availH * 0.95), savedH))
            width = w
            height = h
            if (info.savedX !== undefined && info.savedX !== null && info.savedY !== undefined && info.savedY !== null)
                placeOnScreen(info.savedX, info.savedY, w, h)
            sized = true
            // The phone's display for the app takes the restored size.
            resizeTimer.restart()
            Qt.callLater(() => { win.readyForResize = true })
            return
        }
        if (sized && appWindow && (frame.width > frame.height) !== (width > height)) {
            const w = Math.max(240, Math.min(Math.round(availW * 0.95), height))
            const h = Math.max(240, Math.min(Math.round(availH * 0.95), width))
            width = w
            height = h
            placeOnScreen(x, y, w, h)
            return
        }
        const differs = height > 0 && Math.abs(width / height - frame.width / frame.height) > 0.05
        if (sized && (appWindow || !differs))
            return
        readyForResize = false
        const scale = Math.min(1, availW * 0.85 / frame.width, availH * 0.85 / frame.height)
        width = Math.max(minimumWidth, Math.round(frame.width * scale))
        height = Math.max(minimumHeight, Math.round(frame.height * scale))
        sized = true
        if (appWindow)
            Mirror.saveGeometry(mirrorKey, x, y, width, height)
        Qt.callLater(() => { win.readyForResize = true })
    }

    onClosing: {
        if (appWindow && sized)
            Mirror.saveGeometry(mirrorKey, x, y, width, height)
        Mirror.stop(mirrorKey)
    }
    // The window the user works in takes the game controller and dropped files; taking focus hands it the PC
    // clipboard's text when the setting says so.
    onActiveChanged: if (active) Mirror.syncClipboardOnFocus(mirrorKey)
    onWidthChanged: if (readyForResize) { resizeTimer.restart(); placeTimer.restart() }
    onHeightChanged: if (readyForResize) { resizeTimer.restart(); placeTimer.restart() }
    onXChanged: if (readyForResize) placeTimer.restart()
    onYChanged: if (readyForResize) placeTimer.restart()
    // On `showing` itself: a handler of `phase` can run before this binding follows it and read the phase before.
    onShowingChanged: {
        if (!showing)
            return
        video.forceActiveFocus()
        // An app opened again has a new display on the phone, which takes the window's size.
        if (appWindow && sized)
            resizeTimer.restart()
    }

    // An app window's place and size, kept once a move or resize has settled (and only after the window took
    // its first size, so the opening size is not mistaken for the user's).
    Timer {
        id: placeTimer
        interval: 300
        onTriggered: if (win.appWindow && win.sized && win.visibility !== Window.Maximized && win.visibility !== Window.FullScreen)
                         Mirror.saveGeometry(win.mirrorKey, win.x, win.y, win.width, win.height)
    }

    Timer {
        id: resizeTimer
        interval: 300
        onTriggered: {
            if (!win.appWindow || !win.sized)
                return
            if (win.visibility !== Window.Maximized && win.visibility !== Window.FullScreen)
                Mirror.saveGeometry(win.mirrorKey, win.x, win.y, win.width, win.height)
            // The phone gives the app a display of the picture's size.
            if (win.showing)
                Mirror.resize(win.mirrorKey, video.width, video.height)
        }
    }

    VideoView {
        id: video
        objectName: "mirrorVideo"
        anchors.fill: parent
        stream: win.mirrorKey
        // Each app window is its own to the desktop: its app's icon and an application id of its own.
        windowIcon: win.appWindow && win.info.icon ? win.info.icon : ""
        windowAppId: win.appWindow && win.info.pkg ? "Vellumtide.App." + String(win.info.device).substring(0, 8) + "." + win.info.pkg : ""
        focus: true
        acceptsText: win.showing && win.canControl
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
            const ctrl = (event.modifiers & Qt.ControlModifier) !== 0
            const shift = (event.modifiers & Qt.ShiftModifier) !== 0
            const alt = (event.modifiers & Qt.AltModifier) !== 0
            const meta = (event.modifiers & Qt.MetaModifier) !== 0
            // Screenshots and recording work with or without control.
            if (ctrl && shift && event.key === Qt.Key_C) {
                Mirror.screenshotClipboard(win.mirrorKey)
                event.accepted = true
                return
            }
            if (ctrl && !shift && (event.key === Qt.Key_S || event.key === Qt.Key_R)) {
                if (event.key === Qt.Key_S)
                    Mirror.screenshotFile(win.mirrorKey)
                else
                    Mirror.toggleRecording(win.mirrorKey)
                event.accepted = true
                return
            }
            // Without control the rest is left alone, so Tab moves on to the window's buttons.
            if (!win.canControl)
                return
            if (ctrl && event.key === Qt.Key_V) {
                Mirror.paste(win.mirrorKey)
                event.accepted = true
                return
            }
            if (ctrl && !alt && !shift && !meta && (event.key === Qt.Key_C || event.key === Qt.Key_X || event.key === Qt.Key_A)) {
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
            // AltGr arrives as Ctrl+Alt: typed unless it is a shortcut over a plain letter, digit or space.
            const text = event.text
            const plain = /^[A-Za-z0-9 ]$/.test(text)
            if (text !== "" && text.charCodeAt(0) >= 32 && ((!ctrl && !alt && !meta) || (ctrl && alt && !plain))) {
                Mirror.typeText(win.mirrorKey, text)
                event.accepted = true
            }
        }

        HoverHandler {
            onHoveredChanged: {
                if (hovered) {
                    Mirror.enterWindow(win.mirrorKey)
                    // The toolbar shows for a moment when the pointer arrives, then leaves the picture clear.
                    toolbarWakeTimer.restart()
                } else {
                    Mirror.leaveWindow()
                }
            }
        }
        DropArea {
            id: mirrorDropArea
            anchors.fill: parent
            enabled: win.showing
            onEntered: Mirror.syncClipboardOnFocus(win.mirrorKey)
            // Accepted whatever it carried; only files go to the phone.
            onDropped: drop => {
                const urls = []
                for (let i = 0; i < drop.urls.length; ++i)
                    urls.push(String(drop.urls[i]))
                if (urls.length > 0) {
                    Mirror.syncClipboardOnFocus(win.mirrorKey)
                    Mirror.dropFiles([win.mirrorKey].concat(urls))
                }
                drop.accept(drop.proposedAction)
            }
        }

        MouseArea {
            id: mouse
            anchors.fill: parent
            enabled: win.showing
            acceptedButtons: Qt.LeftButton | Qt.RightButton | Qt.MiddleButton
            cursorShape: win.canControl ? Qt.PointingHandCursor : Qt.ArrowCursor
            property bool down: false
            property real lastMove: 0
            onPressed: m => {
                video.forceActiveFocus()
                // Not lost silently: the hint comes back and the phone is asked to offer control.
                if (!win.canControl) {
                    hintBanner.closed = false
                    hintBanner.pulse()
                    Mirror.requestControl(win.mirrorKey)
                    return
                }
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
                if (!down || !win.canControl)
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
                if (!win.canControl)
                    return
                const p = video.at(m.x, m.y, true)
                if (p)
                    Mirror.touch(win.mirrorKey, "up", p.x, p.y)
            }
            onWheel: w => {
                if (!win.canControl) {
                    hintBanner.closed = false
                    Mirror.requestControl(win.mirrorKey)
                    return
                }
                const p = video.at(w.x, w.y, false)
                if (p)
                    Mirror.scroll(win.mirrorKey, p.x, p.y, -w.angleDelta.x / 120, -w.angleDelta.y / 120)
            }
        }
    }

    // Along the top edge, where the pointer brings the toolbar back; the toolbar lies wholly inside it.
    Item {
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        height: 56
        HoverHandler { id: topZoneHover }
    }

    MirrorToolbar {
        id: toolbar
        host: win
        pictureShown: video.frameSize.width > 0
        nearTop: topZoneHover.hovered
        waking: toolbarWakeTimer.running
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 12
    }

    MirrorMutedBadge {
        host: win
        toolbarGone: toolbar.visible && toolbar.opacity === 0
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 12
    }

    // Above the hint banner while that shows.
    MirrorNoticePill {
        host: win
        dragging: mirrorDropArea.containsDrag
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: hintBanner.visible ? hintBanner.top : parent.bottom
        anchors.bottomMargin: hintBanner.visible ? 8 : 16
    }

    MirrorHintBanner {
        id: hintBanner
        host: win
        pictureShown: video.frames > 0
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 12
    }

    MirrorStateCard {
        host: win
        pictureShown: video.frames > 0
        anchors.fill: parent
    }
}
