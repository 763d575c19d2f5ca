import QtQuick
import app.vellumtide

// The PC's audio choices, the phone as a microphone and the phone as a webcam. The webcam is not part of
// this build: its rows say so instead of offering controls that would do nothing.
Column {
    id: section

    property Item page
    readonly property bool shown: page.currentSection === "camera_audio"

    objectName: "section_camera_audio"
    visible: shown
    width: shown ? parent.width : 0
    spacing: Theme.gutter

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
                    if (phase === "live")
                        return qsTr("%1's microphone plays into %2.").arg(PhoneMic.deviceName).arg(PhoneMic.outputName || qsTr("the default output"))
                    if (phase === "asking")
                        return qsTr("Tap Start on %1.").arg(PhoneMic.deviceName)
                    if (PhoneMic.device === "")
                        return qsTr("Connect a phone to use its microphone.")
                    return PhoneMic.cable ? qsTr("Other apps record it from %1.").arg(PhoneMic.outputName)
                                          : qsTr("Plays into %1.").arg(PhoneMic.outputName || qsTr("the default output"))
                }
                Row {
                    id: micControls
                    readonly property string phase: PhoneMic.phase
                    Unavailable { visible: !PhoneMic.available }
                    Button {
                        objectName: "micButton"
                        visible: PhoneMic.available
                        variant: "tonal"
                        size: "sm"
                        enabled: micControls.phase !== "off" || PhoneMic.device !== ""
                        text: micControls.phase === "off" ? qsTr("Start") : qsTr("Stop")
                        onClicked: micControls.phase === "off" ? PhoneMic.start(PhoneMic.device) : PhoneMic.stop()
                    }
                }
            }
            ListRow {
                objectName: "micLoudnessRow"
                visible: PhoneMic.available
                width: parent.width
                title: qsTr("Microphone loudness")
                description: qsTr("%1 %").arg(PhoneMic.gain)
                ValueSlider {
                    width: 180
                    from: PhoneMic.minGain
                    to: PhoneMic.maxGain
                    step: 10
                    value: PhoneMic.gain
                    label: qsTr("Microphone loudness")
                    valueText: qsTr("%1 %").arg(PhoneMic.gain)
                    onMoved: v => PhoneMic.setLoudness(v)
                }
            }
            Divider { width: parent.width }
            ListRow {
                objectName: "addonRow"
                width: parent.width
                iconPath: Icons.video
                title: qsTr("Virtual camera add-on")
                description: qsTr("One-time setup (admin required) for Zoom, Teams & Meet.")
                Unavailable {}
            }
            Divider { width: parent.width }
            ListRow {
                objectName: "webcamRow"
                width: parent.width
                iconPath: Icons.camera
                title: qsTr("Phone as webcam")
                description: qsTr("Camera, mirroring, resolution and a live preview.")
                Unavailable {}
            }
        }
    }
}
