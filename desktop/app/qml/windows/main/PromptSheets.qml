import QtQuick
import app.vellumtide

// The main window's prompt sheets: pairing, opened by the window or when a phone nearby asks to compare codes,
// and the four prompts the controller holds (a phone ringing this PC, remote control, viewing this PC's
// screen, a photo ready to paste), each open exactly while its prompt is pending.
Item {
    id: sheets

    // The main window: its controller (`bridge`), its pairing object, whether the first-run screens show.
    required property var window
    readonly property var bridge: window.bridge

    anchors.fill: parent

    // The body of the four prompt sheets: icon, question, explanation and the answers.
    component PromptBody: Column {
        id: body

        property string iconPath
        property string question
        property string explanation
        property bool centredButtons: false
        default property alias buttons: buttonRow.data

        width: parent ? parent.width : 0
        spacing: 16

        Avatar {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 56
            height: 56
            emphasized: true
            iconPath: body.iconPath
        }
        Txt {
            objectName: "promptQuestion"
            width: body.width
            role: "headline"
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: body.question
        }
        Txt {
            objectName: "promptExplanation"
            width: body.width
            visible: body.explanation !== ""
            role: "body"
            muted: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: body.explanation
        }
        Item {
            width: body.width
            height: buttonRow.height
            Row {
                id: buttonRow
                x: body.centredButtons ? (parent.width - width) / 2 : parent.width - width
                spacing: 10
            }
        }
    }

    function openPairing() {
        pairingSheet.open()
    }

    // Pairing: opened by the window, or when a phone nearby asks to compare codes; every closing ends the
    // pairing mode.
    Sheet {
        id: pairingSheet

        objectName: "pairingSheet"
        cardWidth: 480
        onOpenedChanged: {
            if (!opened && sheets.window.pairing)
                sheets.window.pairing.cancel()
        }

        Loader {
            id: pairingLoader

            width: parent ? parent.width : 0
            active: pairingSheet.opened
            source: active ? "qrc:/qt/qml/app/vellumtide/qml/pages/PairingPanel.qml" : ""
            onLoaded: {
                item.width = Qt.binding(() => pairingLoader.width)
                item.running = Qt.binding(() => pairingSheet.opened)
                item.finished.connect(pairingSheet.close)
                item.cancelled.connect(pairingSheet.close)
            }
        }
    }
    Connections {
        target: sheets.window.pairing
        ignoreUnknownSignals: true
        function onStateChanged() {
            if (sheets.window.pairing.state === "comparing" && !sheets.window.welcome && !pairingSheet.opened)
                pairingSheet.open()
        }
    }

    // Each prompt sheet is open exactly while its prompt is pending. A closing while the prompt is still
    // pending (Escape, a click beside the card) declines it; a closing because the bridge cleared the prompt
    // finds nothing pending, so each prompt is answered once.
    function follow(sheet, pending) {
        if (pending && !sheet.opened) {
            console.info("prompt shown:", sheet.objectName)
            sheet.open()
        } else if (!pending && sheet.opened) {
            sheet.close()
        }
    }
    function syncPromptSheets() {
        follow(ringingSheet, !!bridge.ringingFrom)
        follow(remotePromptSheet, !!bridge.remotePromptDeviceId)
        follow(pcMirrorPromptSheet, !!bridge.pcMirrorPromptDeviceId)
        follow(continuityPasteSheet, bridge.continuityPastePromptVisible === true)
    }
    Connections {
        target: sheets.bridge
        ignoreUnknownSignals: true
        function onRingingFromChanged() {
            sheets.follow(ringingSheet, !!sheets.bridge.ringingFrom)
        }
        function onRemotePromptDeviceIdChanged() {
            sheets.follow(remotePromptSheet, !!sheets.bridge.remotePromptDeviceId)
        }
        function onPcMirrorPromptDeviceIdChanged() {
            sheets.follow(pcMirrorPromptSheet, !!sheets.bridge.pcMirrorPromptDeviceId)
        }
        function onContinuityPastePromptVisibleChanged() {
            sheets.follow(continuityPasteSheet, sheets.bridge.continuityPastePromptVisible === true)
        }
    }

    Sheet {
        id: ringingSheet

        objectName: "ringingSheet"
        cardWidth: 380
        dismissable: false

        // The body is made while its sheet shows: most runs never show a prompt.
        Loader {
            width: parent ? parent.width : 0
            active: ringingSheet.visible
            sourceComponent: PromptBody {
                iconPath: Icons.ring
                question: qsTr("%1 is ringing this PC").arg(sheets.bridge.ringingFrom || "")
                centredButtons: true
                Button {
                    objectName: "stopRinging"
                    text: qsTr("Stop ringing")
                    onClicked: sheets.bridge.stopRinging()
                }
            }
        }
    }

    Sheet {
        id: remotePromptSheet

        objectName: "remotePromptSheet"
        cardWidth: 420
        onOpenedChanged: {
            if (!opened && sheets.bridge.remotePromptDeviceId)
                sheets.bridge.dismissRemotePrompt()
        }

        Loader {
            width: parent ? parent.width : 0
            active: remotePromptSheet.visible
            sourceComponent: PromptBody {
                readonly property string name: sheets.bridge.remotePromptDeviceName || ""
                iconPath: Icons.phone
                question: qsTr("Allow %1 to control this PC?").arg(name)
                explanation: qsTr("%1 wants to use this PC's mouse and keyboard. You can change this in Settings.").arg(name)
                Button {
                    objectName: "remoteNotNow"
                    variant: "text"
                    text: qsTr("Not now")
                    onClicked: sheets.bridge.dismissRemotePrompt()
                }
                Button {
                    objectName: "remoteAllow"
                    text: qsTr("Allow")
                    onClicked: sheets.bridge.allowRemoteInput(sheets.bridge.remotePromptDeviceId)
                }
            }
        }
    }

    Sheet {
        id: pcMirrorPromptSheet

        objectName: "pcMirrorPromptSheet"
        cardWidth: 460
        onOpenedChanged: {
            if (!opened && sheets.bridge.pcMirrorPromptDeviceId)
                sheets.bridge.dismissPcMirrorPrompt()
        }

        Loader {
            width: parent ? parent.width : 0
            active: pcMirrorPromptSheet.visible
            sourceComponent: PromptBody {
                readonly property string name: sheets.bridge.pcMirrorPromptDeviceName || ""
                iconPath: Icons.mirror
                question: qsTr("Allow %1 to view this PC's screen?").arg(name)
                explanation: qsTr("%1 wants to view this PC's screen. Control needs Remote mouse, keyboard & Deck in Settings.").arg(name)
                Button {
                    objectName: "pcMirrorNotNow"
                    variant: "text"
                    text: qsTr("Not now")
                    onClicked: sheets.bridge.dismissPcMirrorPrompt()
                }
                Button {
                    objectName: "pcMirrorAllowOnce"
                    variant: "tonal"
                    text: qsTr("Allow")
                    onClicked: sheets.bridge.allowPcMirrorOnce(sheets.bridge.pcMirrorPromptDeviceId)
                }
                Button {
                    objectName: "pcMirrorAllowDevice"
                    text: qsTr("Allow for this device")
                    onClicked: sheets.bridge.allowPcMirrorDevice(sheets.bridge.pcMirrorPromptDeviceId)
                }
            }
        }
    }

    Sheet {
        id: continuityPasteSheet

        objectName: "continuityPasteSheet"
        cardWidth: 440
        onOpenedChanged: {
            if (!opened && sheets.bridge.continuityPastePromptVisible === true)
                sheets.bridge.dismissContinuityPaste()
        }

        Loader {
            width: parent ? parent.width : 0
            active: continuityPasteSheet.visible
            sourceComponent: PromptBody {
                iconPath: Icons.camera
                question: sheets.bridge.continuityPastePromptTitle ? sheets.bridge.continuityPastePromptTitle
                                                                    : qsTr("Photo ready on clipboard")
                explanation: sheets.bridge.continuityPastePromptBody || ""
                Button {
                    objectName: "pasteKeep"
                    variant: "text"
                    text: qsTr("Keep on clipboard")
                    onClicked: sheets.bridge.dismissContinuityPaste()
                }
                Button {
                    objectName: "pastePaste"
                    text: qsTr("Paste into active window")
                    onClicked: sheets.bridge.confirmContinuityPaste()
                }
            }
        }
    }
}
