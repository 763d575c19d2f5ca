import QtQuick
import app.vellumtide

// The seven-step first-run walkthrough, over the whole window. The step and the completed flag live in the
// preferences (saved with the desktop settings), so a walkthrough left half-way resumes where it was; the
// sharing switches are the first paired phone's own feature toggles.
FocusScope {
    id: walkthrough

    objectName: "walkthroughPage"
    focus: true

    readonly property int totalSteps: 7
    property int step: 0
    property alias currentStep: walkthrough.step
    // Published with each release next to the desktop installers.
    readonly property string releasePageUrl: "https://github.com/wrenfold/vellumtide/releases/latest"
    readonly property string adbCommand: "adb install -r Vellumtide-" + Updates.version + "-android.apk"
    property string activeDeviceId: ""
    property string activeDeviceName: ""
    readonly property bool hasPairedDevice: AppController.hasDevices || activeDeviceId !== ""
    readonly property var defaultToggles: ({
        notifications: true, clipboard: true, files: true, messages: true, calls: true, media: true,
        storage: false, remote_input: false, pc_mirror: false
    })
    property var deviceTogglesMap: Object.assign({}, defaultToggles)
    readonly property var doctorChecks: Doctor.doctorChecks
    readonly property bool doctorAllPassed: doctorChecks.length > 0
                                            && doctorChecks.every(c => c && c.outcome === "ok")
    readonly property string doctorSummaryLabel: {
        if (Doctor.doctorBusy)
            return qsTr("Checking firewall and local network...")
        if (doctorChecks.length === 0)
            return Qt.platform.os === "linux" ? qsTr("Run a quick check of the firewall and local discovery.")
                                              : qsTr("Run a quick check to verify Windows Firewall and local discovery.")
        const failing = doctorChecks.filter(c => !c || c.outcome !== "ok").length
        if (failing === 0)
            return qsTr("All network and firewall checks passed.")
        return failing === 1 ? failing + " item needs attention." : failing + " items need attention."
    }
    readonly property var stepTitles: [
        qsTr("Welcome to Vellumtide"),
        qsTr("Your data stays on your devices"),
        qsTr("Install Vellumtide on your phone"),
        qsTr("Pair your phone and PC"),
        qsTr("Choose what to share"),
        qsTr("Optional setup"),
        qsTr("You are set")
    ]
    readonly property var stepSubtitles: [
        qsTr("Your Android phone and your PC, working together on your local network."),
        qsTr("No accounts, no cloud servers, and no telemetry."),
        qsTr("Get the Android app from GitHub Releases or install the APK over USB."),
        qsTr("Scan the QR code from the Vellumtide Android app, or pick your phone from nearby devices."),
        qsTr("Safe features are on by default. Higher-trust access stays off until you turn it on."),
        qsTr("Three quick checks so notifications and discovery work reliably on your PC."),
        qsTr("Open this walkthrough again from Settings, the Guide or the Command Palette.")
    ]
    readonly property var defaultOnLabels: [
        qsTr("Notifications"), qsTr("Clipboard"), qsTr("Send files"), qsTr("Now playing"),
        qsTr("Messages and Calls"), qsTr("Photos"), qsTr("Find my phone")
    ]
    readonly property var optInLabels: [qsTr("Screen mirroring"), qsTr("Remote input"), qsTr("Share PC folders")]
    property real pairJoinProgress: hasPairedDevice ? 1.0 : 0.35
    Behavior on pairJoinProgress {
        enabled: Theme.moves(targetProperty.object)
        NumberAnimation { duration: 420; easing.type: Easing.OutCubic }
    }

    signal completed()
    signal openGuideRequested()

    function clampStep(value) {
        const n = Math.round(Number(value))
        return isNaN(n) ? 0 : Math.max(0, Math.min(totalSteps - 1, n))
    }
    function goNext() {
        if (step < totalSteps - 1)
            step = step + 1
        else
            finishWalkthrough()
    }
    function goBack() {
        if (step > 0)
            step = step - 1
    }
    function skipWalkthrough() {
        WalkthroughPreferences.walkthroughCompleted = true
        completed()
    }
    function finishWalkthrough() {
        WalkthroughPreferences.walkthroughCompleted = true
        completed()
    }
    function finishAndOpenGuide() {
        WalkthroughPreferences.walkthroughCompleted = true
        openGuideRequested()
    }
    function refreshDeviceToggles() {
        if (DeviceList.count <= 0) {
            activeDeviceId = ""
            activeDeviceName = ""
            return
        }
        const id = DeviceList.deviceIdAt(0) || ""
        const name = DeviceList.deviceNameAt(0) || ""
        activeDeviceId = id
        activeDeviceName = name !== "" ? name : qsTr("Your phone")
        if (id === "")
            return
        const next = Object.assign({}, defaultToggles)
        const list = Devices.deviceToggles(id) || []
        for (let i = 0; i < list.length; ++i) {
            const entry = list[i]
            if (entry && entry.name)
                next[entry.name] = !!entry.on
        }
        deviceTogglesMap = next
        stage.requestPaint()
    }
    function isDeviceToggleOn(name) {
        return deviceTogglesMap[name] === true
    }
    function setDeviceToggleValue(name, on) {
        const next = Object.assign({}, deviceTogglesMap)
        next[name] = on
        deviceTogglesMap = next
        if (activeDeviceId !== "")
            Devices.setDeviceToggle(activeDeviceId, name, on)
        stage.requestPaint()
    }
    function pairedName() {
        return activeDeviceName !== "" ? activeDeviceName : qsTr("your phone")
    }

    // The step follows the preference both ways; each change is saved through it at once.
    onStepChanged: {
        if (WalkthroughPreferences.walkthroughStep !== step)
            WalkthroughPreferences.walkthroughStep = step
        body.contentY = 0
        stage.requestPaint()
        console.info("walkthrough step:", step)
    }
    onHasPairedDeviceChanged: stage.requestPaint()
    onPairJoinProgressChanged: stage.requestPaint()
    Connections {
        target: WalkthroughPreferences
        function onWalkthroughStepChanged() {
            const next = walkthrough.clampStep(WalkthroughPreferences.walkthroughStep)
            if (next !== walkthrough.step)
                walkthrough.step = next
        }
    }
    Connections {
        target: Preferences
        function onStartWithWindowsChanged() { stage.requestPaint() }
    }
    Connections {
        target: Devices
        function onTogglesRevisionChanged() { walkthrough.refreshDeviceToggles() }
    }
    Connections {
        target: AppController
        function onHasDevicesChanged() { walkthrough.refreshDeviceToggles() }
    }
    Connections {
        target: Doctor
        function onDoctorChecksChanged() { stage.requestPaint() }
    }
    Connections {
        target: Appearance
        function onToastsEnabledChanged() { stage.requestPaint() }
    }
    Connections {
        target: DeviceList
        function onCountChanged() { walkthrough.refreshDeviceToggles() }
    }
    Connections {
        target: Theme
        function onDarkChanged() { stage.requestPaint() }
    }

    Component.onCompleted: {
        step = clampStep(WalkthroughPreferences.walkthroughStep)
        refreshDeviceToggles()
        Appearance.refreshToastsEnabled()
        forceActiveFocus()
    }

    Keys.onPressed: event => {
        if (event.key === Qt.Key_Escape) {
            event.accepted = true
            skipWalkthrough()
        } else if (event.key === Qt.Key_Right && (event.modifiers & Qt.AltModifier)) {
            event.accepted = true
            goNext()
        } else if (event.key === Qt.Key_Left && (event.modifiers & Qt.AltModifier)) {
            event.accepted = true
            goBack()
        }
    }

    // A click anywhere else gives the keys back to the page.
    TapHandler {
        onTapped: walkthrough.forceActiveFocus()
    }

    Column {
        id: frame

        anchors.fill: parent
        anchors.leftMargin: 28
        anchors.rightMargin: 28
        anchors.topMargin: Theme.topBarHeight + 4
        anchors.bottomMargin: 20
        spacing: 16

        // --- progress header ---
        Row {
            id: header

            width: parent.width
            spacing: 16

            Item {
                id: track

                objectName: "walkthroughTrack"
                width: header.width - header.spacing - (skip.visible ? skip.width : 0)
                height: skip.height
                Accessible.role: Accessible.ProgressBar
                Accessible.name: qsTr("Step %1 of %2").arg(walkthrough.currentStep + 1).arg(walkthrough.totalSteps)

                Row {
                    id: segments

                    readonly property real segmentWidth:
                        Math.min(64, (track.width - (walkthrough.totalSteps - 1) * spacing) / walkthrough.totalSteps)
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 6

                    Repeater {
                        model: walkthrough.totalSteps
                        delegate: Rectangle {
                            id: segment

                            required property int index
                            objectName: "walkthroughSegment" + index
                            width: segments.segmentWidth
                            height: 6
                            radius: 3
                            color: index < walkthrough.step ? Theme.alpha(Theme.primary, 0.55)
                                   : index === walkthrough.step ? Theme.primary : Theme.surfaceContainerHighest
                            Behavior on color {
                                enabled: Theme.moves(targetProperty.object)
                                ColorAnimation { duration: Theme.fadeFast }
                            }
                            Accessible.role: Accessible.Button
                            Accessible.name: qsTr("Go to step %1: %2").arg(index + 1).arg(walkthrough.stepTitles[index])
                            Accessible.onPressAction: walkthrough.step = index

                            MouseArea {
                                anchors.fill: parent
                                anchors.topMargin: -6
                                anchors.bottomMargin: -6
                                cursorShape: Qt.PointingHandCursor
                                onClicked: walkthrough.step = segment.index
                            }
                        }
                    }
                }
            }
            Button {
                id: skip

                objectName: "walkthroughSkip"
                visible: walkthrough.step < walkthrough.totalSteps - 1
                variant: "tonal"
                size: "sm"
                text: qsTr("Skip setup")
                Accessible.name: qsTr("Skip setup walkthrough")
                onClicked: walkthrough.skipWalkthrough()
            }
        }

        // --- body ---
        Flickable {
            id: body

            objectName: "walkthroughBody"
            width: parent.width
            height: parent.height - header.height - footer.height - 2 * frame.spacing
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            contentWidth: width
            contentHeight: Math.max(height, content.height + 16)

            Column {
                id: content

                objectName: "walkthroughContent"
                width: Math.min(body.width, 640)
                x: Math.floor((body.width - width) / 2)
                y: Math.max(4, Math.floor((body.height - height) / 2))
                spacing: 12

                HoneycombStage {
                    id: stage

                    width: content.width
                    page: walkthrough
                }
                Column {
                    width: content.width
                    spacing: 4

                    Txt {
                        objectName: "walkthroughTitle"
                        width: parent.width
                        role: "headline"
                        wrapMode: Text.WordWrap
                        text: walkthrough.stepTitles[walkthrough.step]
                    }
                    Txt {
                        width: parent.width
                        role: "body"
                        color: Theme.surfaceContentVariant
                        wrapMode: Text.WordWrap
                        text: walkthrough.stepSubtitles[walkthrough.step]
                    }
                }
                Card {
                    id: stepCard

                    width: content.width
                    padding: 18
                    implicitHeight: cards.height + 36

                    StepCards {
                        id: cards

                        width: parent.width
                        page: walkthrough
                    }
                }
            }
        }

        // --- footer ---
        Row {
            id: footer

            width: parent.width
            spacing: 12

            Button {
                id: back

                objectName: "walkthroughBack"
                visible: walkthrough.step > 0
                variant: "tonal"
                size: "md"
                iconPath: Icons.back
                text: qsTr("Back")
                Accessible.name: qsTr("Back to previous step")
                onClicked: walkthrough.goBack()
            }
            Item {
                width: footer.width - (back.visible ? back.width + footer.spacing : 0)
                       - (guide.visible ? guide.width + footer.spacing : 0) - next.width - footer.spacing
                height: 1
            }
            Button {
                id: guide

                objectName: "walkthroughOpenGuide"
                visible: walkthrough.step === walkthrough.totalSteps - 1
                variant: "tonal"
                size: "md"
                iconPath: Icons.book
                text: qsTr("Open features guide")
                Accessible.name: qsTr("Finish setup and open Features guide")
                onClicked: walkthrough.finishAndOpenGuide()
            }
            Button {
                id: next

                readonly property bool last: walkthrough.step === walkthrough.totalSteps - 1
                objectName: "walkthroughNext"
                variant: "fill"
                size: "md"
                iconPath: last ? Icons.check : Icons.chevronRight
                text: last ? "Done" : (walkthrough.step === 0 ? qsTr("Get started") : "Next")
                Accessible.name: last ? qsTr("Finish walkthrough") : qsTr("Next step")
                onClicked: walkthrough.goNext()
            }
        }
    }
}
