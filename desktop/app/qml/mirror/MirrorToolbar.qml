import QtQuick
import app.vellumtide
import "../controls"

// Screenshots, recording, the phone's power and where its sound plays, on a dark pill that reads over any
// picture. Hidden by opacity only, so Tab from the picture still reaches its buttons (and shows it).
Rectangle {
    id: toolbar
    objectName: "mirrorToolbar"

    // The mirror window whose record the buttons read and act on.
    required property var host
    // The picture has its first frame.
    property bool pictureShown: false
    // The pointer is in the strip along the window's top edge.
    property bool nearTop: false
    // The pointer entered the picture a moment ago.
    property bool waking: false

    readonly property bool toolbarHasFocus: copyShotBtn.activeFocus || saveShotBtn.activeFocus || recordBtn.activeFocus
                                            || stayAwakeBtn.activeFocus || screenOffBtn.activeFocus
                                            || lockBtn.activeFocus || soundBtn.activeFocus
    readonly property bool shown: nearTop || toolbarHover.hovered || waking
                                  || host.recording || host.screenOff || toolbarHasFocus

    height: 40
    radius: 20
    width: toolbarRow.implicitWidth + 8
    // A window narrower than all the buttons (the smallest size while recording) gets them smaller rather
    // than cut off at its left edge.
    scale: Math.min(1, (host.width - 24) / width)
    transformOrigin: Item.TopRight
    color: Qt.rgba(0, 0, 0, 0.68)
    visible: host.showing && pictureShown
    opacity: shown ? 1 : 0
    Behavior on opacity {
        enabled: Theme.moves(targetProperty.object)
        NumberAnimation { duration: Theme.fadeFast }
    }
    onShownChanged: console.info("mirror toolbar shows:", shown ? "yes" : "no")

    HoverHandler { id: toolbarHover }

    Row {
        id: toolbarRow
        anchors.centerIn: parent
        spacing: 2
        IconButton {
            id: copyShotBtn
            iconPath: Icons.copy
            iconColor: "white"
            label: qsTr("Copy screenshot (Ctrl+Shift+C)")
            onClicked: Mirror.screenshotClipboard(host.mirrorKey)
        }
        IconButton {
            id: saveShotBtn
            iconPath: Icons.camera
            iconColor: "white"
            label: qsTr("Save screenshot (Ctrl+S)")
            onClicked: Mirror.screenshotFile(host.mirrorKey)
        }
        // Left of the record button: the row grows leftwards from the window's corner, so the clock coming
        // leaves the button where it was, and a second click on it stops the recording.
        Txt {
            objectName: "mirrorRecordingClock"
            anchors.verticalCenter: parent.verticalCenter
            visible: host.recording
            leftPadding: 6
            rightPadding: 2
            role: "code"
            font.pixelSize: 12
            color: "white"
            text: host.formatDuration(host.recordingElapsedSecs)
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        IconButton {
            id: recordBtn
            iconPath: host.recording ? Icons.stopSquare : Icons.record
            iconColor: host.recording ? Theme.error : "white"
            label: host.recording ? qsTr("Stop recording (Ctrl+R)") : qsTr("Record video (Ctrl+R)")
            onClicked: Mirror.toggleRecording(host.mirrorKey)
        }
        IconButton {
            id: stayAwakeBtn
            iconPath: Icons.coffee
            iconColor: host.stayAwake ? Theme.primary : "white"
            label: host.stayAwake ? qsTr("Phone stays awake while mirroring (turn off)") : qsTr("Keep phone awake while mirroring")
            onClicked: Mirror.setStayAwake(host.mirrorKey, !host.stayAwake)
        }
        IconButton {
            id: screenOffBtn
            visible: host.info !== null && host.info.canScreenOff === true
            iconPath: Icons.screenOff
            iconColor: host.screenOff ? Theme.primary : "white"
            label: host.screenOff ? qsTr("Turn phone screen back on") : qsTr("Turn phone screen off while mirroring")
            onClicked: Mirror.setScreenOff(host.mirrorKey, !host.screenOff)
        }
        IconButton {
            id: lockBtn
            visible: host.canControl
            iconPath: Icons.lock
            iconColor: "white"
            label: qsTr("Lock phone")
            onClicked: Mirror.pressKey(host.mirrorKey, "lock")
        }
        IconButton {
            id: soundBtn
            visible: (host.info !== null && host.info.sound === true) || (Mirror.muted && !host.appWindow)
            iconPath: Mirror.muted ? Icons.soundOff : Icons.speaker
            iconColor: "white"
            label: Mirror.muted ? qsTr("Play the phone's sound here") : qsTr("Play the sound on the phone")
            onClicked: Mirror.toggleSound()
        }
    }
}
