import QtQuick
import app.vellumtide

// The PC's audio choices, the phone as a microphone and the phone as a webcam: the virtual camera add-on, which
// phone and camera, mirroring, resolution, start and stop, and a live preview of what the camera shows.
Column {
    id: section

    property Item page
    readonly property bool shown: page.currentSection === "camera_audio"

    objectName: "section_camera_audio"
    visible: shown
    width: shown ? parent.width : 0
    spacing: Theme.gutter

    // Without a server the output list is empty: a sheet left open would offer nothing.
    Connections {
        target: PhoneMic
        function onServerRunningChanged() {
            if (!PhoneMic.serverRunning)
                section.page.micOutputSheet.close()
        }
    }

    Card {
        width: section.width

        Column {
            width: parent.width

            PairRow {
                objectName: "audioCallsPairRow"
                width: parent.width
                leftRow: ToggleRow {
                    objectName: "streamAudioRow"
                    iconPath: Icons.speaker
                    title: qsTr("Stream PC audio to phone")
                    description: qsTr("Listen to PC audio through your phone.")
                    available: AppController.featureBuilt("pcAudioStream")
                    checked: Preferences.streamPcAudioToPhone
                    onToggled: on => Preferences.streamPcAudioToPhone = on
                }
                rightRow: ToggleRow {
                    objectName: "pauseOnCallRow"
                    iconPath: Icons.pause
                    title: qsTr("Pause media during calls")
                    description: qsTr("Auto-pause PC media when phone rings.")
                    checked: Preferences.pauseMediaOnCall
                    onToggled: on => Preferences.pauseMediaOnCall = on
                }
            }
            Divider { width: parent.width }
            ToggleRow {
                width: parent.width
                iconPath: Icons.soundOff
                title: qsTr("Mute this PC while a phone watches")
                description: qsTr("With Play on phone, the phone still gets the sound.")
                objectName: "muteWhileWatchedRow"
                available: AppController.featureBuilt("muteWhileWatched")
                checked: Preferences.muteWhileWatched
                onToggled: on => Preferences.muteWhileWatched = on
            }
            Divider { width: parent.width }
            ListRow {
                objectName: "micRow"
                readonly property string phase: PhoneMic.phase
                width: parent.width
                iconPath: Icons.mic
                title: qsTr("Phone as microphone")
                description: {
                    if (!PhoneMic.available)
                        return qsTr("Plays the phone's microphone into a PC audio output.")
                    if (!PhoneMic.serverRunning && phase === "off")
                        return qsTr("No sound server is running on this PC, so the phone's microphone has nowhere to play.")
                    const output = PhoneMic.outputName || qsTr("the default output")
                    if (phase === "live")
                        return qsTr("Live from %1, playing into %2.").arg(PhoneMic.deviceName).arg(output)
                    if (phase === "asking")
                        return qsTr("Tap Start on %1.").arg(PhoneMic.deviceName)
                    if (PhoneMic.device === "")
                        return qsTr("Connect a phone to use its microphone.")
                    // This build makes its own virtual microphone: that is the cable other apps record from.
                    return PhoneMic.cable ? qsTr("Plays into %1, so apps can pick its other end as a microphone.").arg(output)
                                          : qsTr("Plays into %1. To use it as a microphone in other apps, choose Phone virtual microphone under Output.").arg(output)
                }
                Row {
                    id: micControls
                    readonly property string phase: PhoneMic.phase
                    spacing: 8
                    Unavailable { visible: !PhoneMic.available }
                    Button {
                        objectName: "micOutputButton"
                        visible: PhoneMic.available && PhoneMic.serverRunning
                        variant: "outline"
                        size: "sm"
                        text: qsTr("Output")
                        onClicked: {
                            PhoneMic.refresh()
                            section.page.micOutputSheet.open()
                        }
                    }
                    Button {
                        objectName: "micButton"
                        // A feed still running when the server went can be stopped.
                        visible: PhoneMic.available && (PhoneMic.serverRunning || micControls.phase !== "off")
                        variant: micControls.phase === "off" ? "fill" : "tonal"
                        size: "sm"
                        enabled: micControls.phase !== "off" || PhoneMic.device !== ""
                        text: micControls.phase === "off" ? qsTr("Start") : qsTr("Stop")
                        onClicked: micControls.phase === "off" ? PhoneMic.start(PhoneMic.device) : PhoneMic.stop()
                    }
                }
            }
            ListRow {
                objectName: "micLoudnessRow"
                visible: PhoneMic.available && PhoneMic.serverRunning
                width: parent.width
                iconPath: Icons.speaker
                title: qsTr("Microphone volume")
                description: qsTr("%1%").arg(PhoneMic.gain)
                ValueSlider {
                    width: 200
                    from: PhoneMic.minGain
                    to: PhoneMic.maxGain
                    step: 10
                    value: PhoneMic.gain
                    label: qsTr("Microphone volume")
                    valueText: qsTr("%1%").arg(PhoneMic.gain)
                    onMoved: v => PhoneMic.setLoudness(v)
                }
            }
            Divider { width: parent.width }
            ListRow {
                objectName: "addonRow"
                width: parent.width
                iconPath: Icons.video
                title: qsTr("Virtual camera add-on")
                // On Linux the camera is a PipeWire camera for the program's run, whenever a PipeWire server
                // runs; the add-on only serves the program's own reader. A failed set-up says why after that.
                description: withProblem(Qt.platform.os === "linux"
                             ? (Webcam.cameraPublished ? qsTr("Available to apps that use PipeWire cameras")
                                : Webcam.addonRegistered ? qsTr("Unavailable to apps that use PipeWire cameras: no PipeWire server is running. Registered for vellumtide-vcam-reader.")
                                                       : qsTr("Unavailable to apps that use PipeWire cameras: no PipeWire server is running. Set up lets vellumtide-vcam-reader open the phone's camera."))
                             : (Webcam.addonRegistered ? qsTr("Registered for Zoom, Teams & Meet.")
                                                       : qsTr("One-time setup (admin required) for Zoom, Teams & Meet.")))
                function withProblem(text) {
                    if (Webcam.addonProblem === "")
                        return text
                    return text + (text.endsWith(".") ? " " : ". ") + Webcam.addonProblem
                }
                Row {
                    spacing: 12
                    Unavailable { visible: !Webcam.available }
                    Spinner { visible: Webcam.addonBusy; anchors.verticalCenter: parent.verticalCenter }
                    Row {
                        visible: Webcam.available && Webcam.addonRegistered
                        spacing: 6
                        anchors.verticalCenter: parent.verticalCenter
                        StatusDot { online: true; anchors.verticalCenter: parent.verticalCenter }
                        Txt { role: "bodySmall"; muted: true; text: qsTr("Ready") }
                    }
                    Button {
                        objectName: "addonButton"
                        visible: Webcam.available
                        size: "sm"
                        enabled: !Webcam.addonBusy
                        variant: Webcam.addonRegistered ? "outline" : "tonal"
                        text: Webcam.addonRegistered ? qsTr("Remove") : qsTr("Set up")
                        onClicked: Webcam.addonRegistered ? Webcam.removeAddon() : Webcam.setupAddon()
                    }
                }
            }
            Divider { width: parent.width; visible: DeviceList.count > 1 }
            ListRow {
                objectName: "webcamPhoneRow"
                visible: DeviceList.count > 1
                width: parent.width
                iconPath: Icons.phone
                title: qsTr("Phone")
                Row {
                    spacing: 8
                    Repeater {
                        model: section.shown ? DeviceList : null
                        delegate: Chip {
                            required property string deviceId
                            required property string name
                            text: name
                            interactive: true
                            selected: Webcam.selectedPhone === deviceId
                            onClicked: Webcam.selectPhone(deviceId)
                        }
                    }
                }
            }
            Divider { width: parent.width }
            PairRow {
                objectName: "camMirrorPairRow"
                width: parent.width
                leftRow: ListRow {
                    objectName: "cameraSelectRow"
                    iconPath: Icons.camera
                    title: qsTr("Camera")
                    Segmented {
                        objectName: "webcamCameraChoice"
                        options: [{ value: "back", label: qsTr("Back") }, { value: "front", label: qsTr("Front") }]
                        value: Webcam.camera
                        onPicked: v => Webcam.camera = v
                    }
                }
                rightRow: ToggleRow {
                    objectName: "mirrorCamRow"
                    iconPath: Icons.mirror
                    title: qsTr("Mirror image")
                    available: Webcam.available
                    checked: Webcam.mirror
                    onToggled: on => Webcam.setMirrorImage(on)
                }
            }
            Divider { width: parent.width }
            ListRow {
                objectName: "webcamResolutionRow"
                width: parent.width
                iconPath: Icons.camera
                title: qsTr("Resolution")
                Segmented {
                    objectName: "webcamResolutionChoice"
                    options: {
                        const list = [{ value: "720", label: qsTr("720p") }, { value: "1080", label: qsTr("1080p") }]
                        if (Webcam.uhd)
                            list.push({ value: "2160", label: qsTr("4K") })
                        return list
                    }
                    value: String(Webcam.height)
                    onPicked: v => Webcam.setResolution(Number(v))
                }
            }
            Divider { width: parent.width }
            Column {
                objectName: "webcamPreviewColumn"
                width: parent.width
                spacing: 10
                topPadding: 8
                readonly property bool running: Webcam.phase === "streaming" || Webcam.phase === "asking"

                Item {
                    width: parent.width
                    height: Math.max(webcamStatusLabel.implicitHeight, webcamStartBtn.height)
                    Txt {
                        id: webcamStatusLabel
                        objectName: "webcamStatusLabel"
                        role: "bodySmall"
                        muted: Webcam.phase !== "streaming"
                        elide: Text.ElideRight
                        anchors.left: parent.left
                        anchors.right: webcamStartBtn.left
                        anchors.rightMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        text: Webcam.statusText !== "" ? Webcam.statusText
                              : Webcam.selectedPhoneName !== "" ? qsTr("Preview · %1").arg(Webcam.selectedPhoneName)
                              : qsTr("Pair a phone to use its camera as a webcam")
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    Button {
                        id: webcamStartBtn
                        objectName: "webcamStartBtn"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        size: "sm"
                        enabled: Webcam.available && DeviceList.count > 0
                        variant: parent.parent.running ? "outline" : "tonal"
                        iconPath: parent.parent.running ? Icons.close : Icons.video
                        text: parent.parent.running ? qsTr("Stop webcam") : qsTr("Start webcam")
                        onClicked: parent.parent.running ? Webcam.stop() : Webcam.start("")
                    }
                }
                Rectangle {
                    objectName: "webcamPreviewBox"
                    width: parent.width
                    height: Math.round(width * 9 / 16)
                    radius: Theme.radiusMd
                    color: "#121318"
                    border.width: 1
                    border.color: Theme.outlineVariant
                    clip: true
                    VideoView {
                        objectName: "webcamPreview"
                        anchors.fill: parent
                        anchors.margins: 1
                        stream: Webcam.previewStream
                    }
                }
            }
        }
    }
}
