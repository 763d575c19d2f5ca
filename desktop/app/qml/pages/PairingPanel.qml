import QtQuick
import app.vellumtide

// Pairs a new phone with this PC: a QR code to scan (renewed by itself when it expires), or a phone found
// nearby followed by the six-digit code check, then the outcome. Everything shown follows `Pairing`; the
// panel's own state is only the nearby choice and the countdown. The PC is in pairing mode while `running`.
Item {
    id: panel

    // Set by the host: pairing mode while true.
    property bool running: false
    property bool cancellable: true
    // The QR code beside the steps, for narrow hosts; no header while a code is on show.
    property bool compact: false
    // The list of nearby phones takes the place of the QR code.
    property bool showNearby: false
    readonly property string state_: Pairing.state
    property int secondsLeft: 0

    readonly property bool qrStates: state_ === "hosting" || state_ === "starting" || state_ === "idle"
    readonly property bool underWay: state_ === "comparing" || state_ === "confirmed" || state_ === "connecting"
    // A list property reaches QML as a sequence, not an Array: Array.isArray says no to it.
    readonly property var nearbyList: Pairing.nearby ? Pairing.nearby : []
    // "4:59" for 299 seconds: minutes without a leading zero, seconds with two digits.
    readonly property string countdown: Math.floor(secondsLeft / 60) + ":" + String(secondsLeft % 60).padStart(2, "0")

    signal finished()
    signal cancelled()

    implicitHeight: column.implicitHeight
    height: implicitHeight

    // The failure sentence for `Pairing.failure`; an unknown kind reads as "other".
    function failureText(kind) {
        switch (kind) {
        case "rejected":
            return qsTr("Pairing was cancelled or the codes didn't match, so nothing was paired. Try again.")
        case "declined":
            return qsTr("Pairing was declined on one of the devices.")
        case "unreachable":
            return qsTr("Couldn't reach the phone. Make sure both devices are on the same network.")
        case "expired":
            return qsTr("The code expired.")
        default:
            return qsTr("Something went wrong. Try again.")
        }
    }

    function headerText() {
        if (state_ === "comparing")
            return qsTr("Check the code")
        if (state_ === "paired")
            return qsTr("Paired")
        if (state_ === "failed")
            return qsTr("Pairing didn't work")
        return showNearby ? qsTr("Pair nearby") : qsTr("Scan with your phone")
    }

    // A PC left with its code on show stops waiting to be paired; a code check or an outcome is left alone.
    function stopHosting() {
        if (Pairing.state === "hosting")
            Pairing.cancel()
    }

    function startUnlessUnderWay() {
        if (running && !underWay)
            Pairing.start()
    }

    function tick() {
        secondsLeft = Math.max(0, Math.round((Pairing.expiresAt - Date.now()) / 1000))
    }

    // What the user is shown at the turns that matter, in the interface's log.
    onState_Changed: {
        // The timer's first tick comes a turn later; the code's time must not read 0:00 meanwhile.
        if (state_ === "hosting")
            tick()
        if (state_ === "comparing")
            console.info("pairing code check shown")
        else if (state_ === "paired" || state_ === "failed")
            console.info("pairing outcome shown:", state_, state_ === "failed" ? Pairing.failure : "")
    }

    onRunningChanged: {
        showNearby = false
        Pairing.setNearbyShown(running)
        if (running)
            startUnlessUnderWay()
        else
            stopHosting()
    }
    Component.onCompleted: {
        Pairing.setNearbyShown(running)
        startUnlessUnderWay()
    }
    Component.onDestruction: {
        Pairing.setNearbyShown(false)
        stopHosting()
    }

    Timer {
        id: countdownTimer
        objectName: "countdownTimer"
        interval: 1000
        repeat: true
        triggeredOnStart: true
        running: panel.running && panel.state_ === "hosting"
        onTriggered: panel.tick()
    }
    // The new code's time shows at once, not a second later.
    Connections {
        target: Pairing
        function onExpiresAtChanged() {
            if (countdownTimer.running)
                panel.tick()
        }
    }
    Timer {
        objectName: "finishTimer"
        interval: 1400
        running: panel.running && panel.state_ === "paired"
        onTriggered: panel.finished()
    }

    component StepBadge: Rectangle {
        property int number: 1
        width: 20
        height: 20
        radius: Theme.inkstone ? Theme.radiusXs : 10
        color: Theme.inkstone ? "transparent" : Theme.secondaryContainer
        border.width: Theme.inkstone ? 1 : 0
        border.color: Theme.outlineVariant
        Txt {
            anchors.centerIn: parent
            role: "caption"
            weight: 700
            text: parent.number
        }
    }
    component Step: Row {
        property int number: 1
        property string label
        spacing: 6
        StepBadge { number: parent.number }
        Txt {
            anchors.verticalCenter: parent.verticalCenter
            role: "bodySmall"
            muted: true
            text: parent.label
        }
    }
    // The code, or a spinner while there is none to show.
    component CodeSquare: Item {
        QrCode {
            objectName: "pairingQr"
            anchors.fill: parent
            visible: Pairing.state === "hosting"
            path: Pairing.qrPath
            modules: Math.max(1, Pairing.qrSize)
            Accessible.name: qsTr("Pairing QR code")
        }
        Spinner {
            anchors.centerIn: parent
            width: 28
            height: 28
            visible: Pairing.state !== "hosting"
        }
    }
    component Hint: Txt {
        property string countdown
        objectName: "pairingHint"
        role: "caption"
        muted: true
        visible: Pairing.state === "hosting"
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        // A code holding only this PC's own loopback address can't be reached from a phone.
        width: Math.min(implicitWidth, parent ? parent.width : implicitWidth)
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        color: Pairing.unreachable ? Theme.error : Theme.surfaceContentVariant
        text: Pairing.unreachable
              ? qsTr("Code refreshes in %1 · A phone can't reach this PC: it has no address on a home or office network").arg(countdown)
              : qsTr("Code refreshes in %1 · Works on this network").arg(countdown)
    }
    component NearbyButton: Button {
        objectName: "pairingNearbyButton"
        variant: "tonal"
        size: "sm"
        iconPath: Icons.wifi
        text: qsTr("Pair nearby instead")
    }

    Column {
        id: column

        width: panel.width
        spacing: panel.compact ? 10 : 14

        // 1. Header.
        Txt {
            objectName: "pairingHeader"
            width: parent.width
            visible: !panel.compact || panel.showNearby || panel.state_ === "comparing" || panel.state_ === "paired"
                     || panel.state_ === "failed"
            role: "displaySmall"
            size: 24
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: panel.headerText()
        }

        // 2. The QR code with the three steps.
        Column {
            objectName: "pairingQrBlock"
            width: parent.width
            visible: !panel.compact && panel.qrStates && !panel.showNearby
            spacing: 12

            CodeSquare {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 216
                height: 216
            }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 14
                Step { number: 1; label: qsTr("Install Vellumtide") }
                Step { number: 2; label: qsTr("Tap “Pair with PC”") }
                Step { number: 3; label: qsTr("Scan this code") }
            }
            Hint {
                anchors.horizontalCenter: parent.horizontalCenter
                countdown: panel.countdown
            }
            NearbyButton {
                anchors.horizontalCenter: parent.horizontalCenter
                onClicked: panel.showNearby = true
            }
        }

        // 3. The compact QR code: the code beside the steps.
        Row {
            objectName: "pairingCompactBlock"
            visible: panel.compact && panel.qrStates && !panel.showNearby
            spacing: 24

            CodeSquare {
                anchors.verticalCenter: parent.verticalCenter
                width: 164
                height: 164
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                width: Math.max(180, panel.width - 188)
                spacing: 10
                Txt {
                    width: parent.width
                    role: "title"
                    wrapMode: Text.WordWrap
                    text: qsTr("Scan with your phone")
                }
                Column {
                    spacing: 6
                    Repeater {
                        model: [qsTr("Open Vellumtide on your phone"), qsTr("Tap “Pair with PC”"),
                                qsTr("Scan this QR code")]
                        Row {
                            required property int index
                            required property string modelData
                            spacing: 8
                            StepBadge { number: parent.index + 1 }
                            Txt {
                                anchors.verticalCenter: parent.verticalCenter
                                role: "bodySmall"
                                muted: true
                                text: parent.modelData
                            }
                        }
                    }
                }
                Hint { countdown: panel.countdown }
                NearbyButton { onClicked: panel.showNearby = true }
            }
        }

        // 4. Phones nearby.
        Column {
            objectName: "pairingNearbyBlock"
            width: parent.width
            visible: panel.showNearby && (panel.state_ === "hosting" || panel.state_ === "starting")
            spacing: 10

            Txt {
                width: parent.width
                role: "body"
                muted: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: qsTr("On your phone, open Vellumtide and choose “Pair nearby”. It shows up here.")
            }
            Repeater {
                model: panel.nearbyList
                Rectangle {
                    id: nearbyRow
                    required property var modelData
                    objectName: "nearbyRow"
                    width: parent.width
                    height: 56
                    radius: Theme.radiusMd
                    color: Theme.tileColor
                    border.width: Theme.inkstone ? 1 : 0
                    border.color: Theme.outlineVariant

                    Avatar {
                        id: rowAvatar
                        anchors.left: parent.left
                        anchors.leftMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        iconPath: Icons.phone
                    }
                    Txt {
                        anchors.left: rowAvatar.right
                        anchors.leftMargin: 12
                        anchors.right: pairButton.left
                        anchors.rightMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        role: "title"
                        elide: Text.ElideRight
                        text: nearbyRow.modelData.name
                    }
                    Button {
                        id: pairButton
                        objectName: "nearbyPair"
                        anchors.right: parent.right
                        anchors.rightMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        size: "sm"
                        variant: "fill"
                        text: qsTr("Pair")
                        // Every row's button reads "Pair": a screen reader needs whose it is.
                        Accessible.name: qsTr("Pair with %1").arg(nearbyRow.modelData.name)
                        onClicked: Pairing.pairNearby(nearbyRow.modelData.id)
                    }
                }
            }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: panel.nearbyList.length === 0
                spacing: 8
                Spinner {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 16
                    height: 16
                }
                Txt {
                    anchors.verticalCenter: parent.verticalCenter
                    role: "bodySmall"
                    muted: true
                    text: qsTr("Looking for devices…")
                }
            }
            Button {
                objectName: "pairingShowQr"
                anchors.horizontalCenter: parent.horizontalCenter
                variant: "text"
                size: "sm"
                text: qsTr("Show the QR code")
                onClicked: panel.showNearby = false
            }
        }

        // 5. Reaching a phone, or waiting for its answer.
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: panel.state_ === "connecting" || panel.state_ === "confirmed"
            spacing: 10
            Spinner {
                anchors.verticalCenter: parent.verticalCenter
                width: 18
                height: 18
            }
            Txt {
                objectName: "pairingWorking"
                anchors.verticalCenter: parent.verticalCenter
                role: "body"
                text: panel.state_ === "connecting" ? qsTr("Connecting to %1…").arg(Pairing.peerName)
                                                    : qsTr("Waiting for %1…").arg(Pairing.peerName)
            }
        }

        // 6. The code check.
        Column {
            objectName: "pairingCodeCheck"
            width: parent.width
            visible: panel.state_ === "comparing" || panel.state_ === "confirmed"
            spacing: 16

            Txt {
                objectName: "pairingCodeSentence"
                width: parent.width
                role: "body"
                muted: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: qsTr("Make sure %1 shows the same code. This keeps anyone else from pairing in between.")
                      .arg(Pairing.peerName !== "" ? Pairing.peerName : qsTr("your phone"))
            }
            CodeDigits {
                objectName: "pairingCode"
                anchors.horizontalCenter: parent.horizontalCenter
                code: Pairing.code
            }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: panel.state_ === "comparing"
                spacing: 10
                Button {
                    objectName: "pairingMismatch"
                    variant: "outline"
                    text: qsTr("They don't match")
                    onClicked: Pairing.confirm(false)
                }
                Button {
                    objectName: "pairingMatch"
                    text: qsTr("Codes match")
                    onClicked: Pairing.confirm(true)
                }
            }
        }

        // 7. The outcome.
        Column {
            objectName: "pairingOutcome"
            width: parent.width
            visible: panel.state_ === "paired" || panel.state_ === "failed"
            spacing: 12

            Avatar {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 56
                height: 56
                emphasized: panel.state_ === "paired"
                iconPath: panel.state_ === "paired" ? Icons.check : Icons.warning
            }
            Txt {
                objectName: "pairingOutcomeText"
                width: parent.width
                role: "body"
                muted: panel.state_ === "failed"
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: panel.state_ === "paired" ? qsTr("%1 is paired with this PC.").arg(Pairing.peerName)
                                                : panel.failureText(Pairing.failure)
            }
            Button {
                objectName: "pairingTryAgain"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: panel.state_ === "failed"
                size: "md"
                iconPath: Icons.refresh
                text: qsTr("Try again")
                onClicked: {
                    panel.showNearby = false
                    Pairing.start()
                }
            }
        }

        // 8. Cancel.
        Button {
            objectName: "pairingClose"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: panel.cancellable && panel.state_ !== "paired"
            variant: "text"
            text: qsTr("Cancel")
            onClicked: panel.cancelled()
        }
    }
}
