import QtQuick
import app.vellumtide

// The card under the walkthrough's title: one body per step, only the current one made (the pairing step's
// stays, with the panel it keeps for the page's life), so the column sizes to it. Every value comes from the
// walkthrough page; the bodies' own state is the copy buttons' short "copied" confirmation.
Column {
    id: cards

    // The walkthrough page: its step, its paired phone and switches, the doctor summary.
    property var page: null
    readonly property int step: page ? page.step : 0
    readonly property color pairedGreen: Qt.rgba(0.18, 0.72, 0.42, 1)

    spacing: 14

    // --- step 0: what the program does ---
    Loader {
        width: cards.width
        active: cards.step === 0
        visible: active
        sourceComponent: Column {
            objectName: "stepBody0"
            spacing: 14

            Grid {
                id: featureGrid

                objectName: "featureGrid"
                readonly property int cellWidth: (width - (columns - 1) * columnSpacing) / columns
                width: parent.width
                columns: width >= 480 ? 2 : 1
                columnSpacing: 12
                rowSpacing: 12

                Repeater {
                    model: [
                        { icon: Icons.bell, title: qsTr("Notifications and Calls"),
                          body: qsTr("Reply to notifications, read SMS threads, and answer calls from your PC.") },
                        { icon: Icons.send, title: qsTr("Clipboard and Send files"),
                          body: qsTr("Copy text or images once, or drop files and folders at full Wi-Fi speed.") },
                        { icon: Icons.mirror, title: qsTr("Mirroring, Camera, and Audio"),
                          body: AppController.featureBuilt("screenMirroring")
                                ? (AppController.featureBuilt("phoneWebcam")
                                   ? qsTr("Stream your phone screen, use your phone as a webcam, or route PC audio.")
                                   : qsTr("See and use your phone's screen in a window on this PC."))
                                : qsTr("Not available on this PC yet.") },
                        { icon: Icons.lock, title: qsTr("Direct local QUIC link"),
                          body: qsTr("Everything runs directly between your devices with zero cloud accounts.") }
                    ]
                    delegate: StepInfoRow {
                        required property var modelData
                        width: featureGrid.cellWidth
                        iconPath: modelData.icon
                        title: modelData.title
                        body: modelData.body
                    }
                }
            }
            PairedBanner {
                objectName: "welcomePairedBanner"
                visible: cards.page !== null && cards.page.hasPairedDevice
                height: 40
                fillAlpha: 0.12
                borderAlpha: 0.35
                text: "Paired with " + (cards.page ? (cards.page.activeDeviceName !== "" ? cards.page.activeDeviceName
                                                                                       : "your phone") : "") + "."
            }
            Rectangle {
                id: unpairedStrip

                visible: cards.page !== null && !cards.page.hasPairedDevice
                width: parent.width
                height: 40
                radius: Theme.radiusSm
                color: Theme.surfaceContainerLow
                border.width: 1
                border.color: Theme.outlineVariant

                Row {
                    x: 12
                    width: parent.width - 24
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 10

                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 16
                        height: 16
                        path: Icons.phone
                        color: Theme.primary
                    }
                    Txt {
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - 26
                        role: "caption"
                        elide: Text.ElideRight
                        text: qsTr("No phone paired yet. You can pair in Step 4 or skip setup anytime.")
                    }
                }
            }
        }
    }

    // --- step 1: privacy ---
    Loader {
        width: cards.width
        active: cards.step === 1
        visible: active
        sourceComponent: Column {
            objectName: "stepBody1"
            spacing: 12

            StepInfoRow {
                iconPath: Icons.lock
                title: qsTr("End-to-end encrypted over QUIC")
                body: qsTr("All traffic between your phone and PC uses TLS 1.3 with device certificates pinned during pairing.")
            }
            StepInfoRow {
                iconPath: Icons.shield
                title: Qt.platform.os === "linux" ? qsTr("Sealed device keys") : qsTr("Hardware-backed device keys")
                body: Qt.platform.os === "linux"
                      ? qsTr("This PC's device key is sealed with a key kept in your own config folder; the phone's stays in the Android Keystore.")
                      : qsTr("Device keys are protected by Windows DPAPI and the Android Keystore.")
            }
            StepInfoRow {
                iconPath: Icons.wifi
                title: qsTr("Local network by default")
                body: qsTr("Pairing and transfers stay on your local network unless you turn on ") + "\u201C"
                      + qsTr("Connect over mobile data") + "\u201D"
                      // Only an installed copy checks for updates, and only it has the setting.
                      + (Updates.canUpdate ? qsTr(", and automatic update checks can be turned off in Settings.") : ".")
            }
        }
    }

    // --- step 2: the phone app ---
    Loader {
        width: cards.width
        active: cards.step === 2
        visible: active
        sourceComponent: Column {
            objectName: "stepBody2"
            spacing: 12

            StepBox {
                width: parent.width

                Row {
                    width: parent.width
                    spacing: 10
                    Icon {
                        id: downloadIcon
                        width: 18
                        height: 18
                        path: Icons.download
                        color: Theme.primary
                    }
                    Txt {
                        width: parent.width - downloadIcon.width - parent.spacing
                        role: "title"
                        wrapMode: Text.WordWrap
                        text: qsTr("Option 1: Download the Android APK (Android 8.0+)")
                    }
                }
                Txt {
                    width: parent.width
                    role: "caption"
                    color: Theme.surfaceContentVariant
                    wrapMode: Text.WordWrap
                    text: qsTr("Open the latest GitHub Release on your phone or copy the release link.")
                }
                Row {
                    spacing: 8
                    Button {
                        objectName: "openReleasePage"
                        variant: "tonal"
                        size: "sm"
                        iconPath: Icons.openExternal
                        text: qsTr("Open release page")
                        Accessible.name: qsTr("Open Android release page in browser")
                        onClicked: Qt.openUrlExternally(cards.page.releasePageUrl)
                    }
                    CopyButton {
                        objectName: "copyReleaseLink"
                        variant: "outline"
                        idleText: qsTr("Copy link")
                        doneText: qsTr("Copied link")
                        value: cards.page ? cards.page.releasePageUrl : ""
                        Accessible.name: qsTr("Copy Android release URL")
                    }
                }
            }
            StepBox {
                width: parent.width

                Row {
                    width: parent.width
                    spacing: 10
                    Icon {
                        id: terminalIcon
                        width: 18
                        height: 18
                        path: Icons.terminal
                        color: Theme.primary
                    }
                    Txt {
                        width: parent.width - terminalIcon.width - parent.spacing
                        role: "title"
                        wrapMode: Text.WordWrap
                        text: qsTr("Option 2: Install over USB with ADB")
                    }
                }
                Row {
                    width: parent.width
                    spacing: 8
                    Rectangle {
                        width: parent.width - copyCommand.width - parent.spacing
                        height: 34
                        radius: Theme.radiusSm
                        color: Theme.surfaceContainer
                        border.width: 1
                        border.color: Theme.outlineVariant
                        Txt {
                            objectName: "adbCommand"
                            x: 10
                            width: parent.width - 20
                            anchors.verticalCenter: parent.verticalCenter
                            role: "code"
                            size: 12
                            elide: Text.ElideRight
                            text: cards.page ? cards.page.adbCommand : ""
                        }
                    }
                    CopyButton {
                        id: copyCommand

                        objectName: "copyAdbCommand"
                        anchors.verticalCenter: parent.verticalCenter
                        variant: "tonal"
                        idleText: qsTr("Copy command")
                        doneText: "Copied"
                        value: cards.page ? cards.page.adbCommand : ""
                        Accessible.name: qsTr("Copy ADB install command")
                    }
                }
            }
        }
    }

    // --- step 3: pairing ---
    Column {
        objectName: "stepBody3"
        width: cards.width
        visible: cards.step === 3
        spacing: 14

        PairedBanner {
            objectName: "pairStepBanner"
            visible: cards.page !== null && cards.page.hasPairedDevice
            height: 42
            fillAlpha: 0.14
            borderAlpha: 0.40
            text: qsTr("Paired with %1. You can continue to the next step.")
                  .arg(cards.page && cards.page.activeDeviceName !== "" ? cards.page.activeDeviceName
                                                                       : qsTr("your phone"))
        }
        // The panel lives with the page; the PC is in pairing mode only while this step shows. It is made
        // between frames unless the walkthrough opens on this step, so the first frame of another step does
        // not wait for it.
        Loader {
            id: pairingPanel

            objectName: "walkthroughPairingPanel"
            width: parent.width
            height: item ? item.implicitHeight : 0
            asynchronous: WalkthroughPreferences.walkthroughStep !== 3
            source: "qrc:/qt/qml/app/vellumtide/qml/pages/PairingPanel.qml"
            onLoaded: {
                if (item.cancellable !== undefined)
                    item.cancellable = false
                if (item.compact !== undefined)
                    item.compact = true
                item.width = Qt.binding(() => pairingPanel.width)
                item.running = Qt.binding(() => cards.page !== null && cards.page.visible && cards.step === 3)
            }
        }
    }

    // --- step 4: what to share ---
    Loader {
        width: cards.width
        active: cards.step === 4
        visible: active
        sourceComponent: ShareStep {
            page: cards.page
        }
    }

    // --- step 5: optional setup on this PC ---
    Loader {
        width: cards.width
        active: cards.step === 5
        visible: active
        sourceComponent: PcSetupStep {
            page: cards.page
        }
    }

    // --- step 6: done ---
    Loader {
        width: cards.width
        active: cards.step === 6
        visible: active
        sourceComponent: Column {
            objectName: "stepBody6"
            spacing: 12

            StepInfoRow {
                objectName: "donePhoneRow"
                textSpacing: 2
                iconPath: Icons.phone
                title: cards.page && cards.page.hasPairedDevice
                       ? "Paired with " + (cards.page.activeDeviceName !== "" ? cards.page.activeDeviceName : "your phone")
                       : qsTr("Pair a phone anytime from Home")
                body: cards.page && cards.page.hasPairedDevice
                      ? qsTr("Your phone is linked and ready on your local network.")
                      : qsTr("Open the Vellumtide Android app whenever you are ready to scan the QR code.")
            }
            StepInfoRow {
                textSpacing: 2
                iconPath: Icons.search
                title: qsTr("Command Palette (Ctrl+K)")
                body: qsTr("Press Ctrl+K from anywhere in the app to jump to features, send files, or run actions.")
            }
            StepInfoRow {
                textSpacing: 2
                iconPath: Icons.book
                title: qsTr("Features guide")
                body: qsTr("Browse every feature in Vellumtide, see what permissions it needs, and jump straight to it.")
            }
        }
    }
}
