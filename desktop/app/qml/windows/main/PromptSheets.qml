import QtQuick
import app.vellumtide

// The main window's prompt sheets: pairing, opened by the window or when a phone nearby asks to compare codes,
// and four prompts the prompts object holds (a phone ringing this PC, remote control, viewing this PC's screen
// and a photo ready to paste), each open exactly while it is pending.
Item {
    id: sheets

    // The main window: its controller (`bridge`), its prompts, its pairing object, whether the first-run screens
    // show.
    required property var window
    readonly property var bridge: window.bridge
    readonly property var prompts: window.prompts

    anchors.fill: parent

    // The body of the four prompt sheets: icon, question, explanation and the answers.
    component PromptBody: Column {
        id: body

        property string iconPath
        property string question
        property string explanation
        property bool centredButtons: false
        // A choice shown between the explanation and the answers; none by default.
        property Component chooser: null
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
            // A prompt's question and explanation are read out with its answers.
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            width: body.width
            role: "headline"
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: body.question
        }
        Txt {
            objectName: "promptExplanation"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            width: body.width
            visible: body.explanation !== ""
            role: "body"
            muted: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: body.explanation
        }
        Loader {
            width: body.width
            active: body.chooser !== null
            visible: active
            sourceComponent: body.chooser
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
    // pending (Escape, a click beside the card) declines it; a closing because its object cleared the prompt
    // finds nothing pending, so each prompt is answered once.
    function follow(sheet, pending) {
        if (pending && !sheet.opened) {
            console.info("prompt shown:", sheet.objectName)
            sheet.open()
        } else if (!pending && sheet.opened) {
            console.info("prompt hidden:", sheet.objectName)
            sheet.close()
        }
    }
    function syncPromptSheets() {
        follow(ringingSheet, !!prompts.ringingFrom)
        follow(remotePromptSheet, !!prompts.remotePromptDeviceId)
        follow(pcMirrorPromptSheet, !!prompts.pcMirrorPromptDeviceId)
        follow(continuityPasteSheet, prompts.continuityPastePromptVisible === true)
    }
    Connections {
        target: sheets.prompts
        ignoreUnknownSignals: true
        function onRingingFromChanged() {
            sheets.follow(ringingSheet, !!sheets.prompts.ringingFrom)
        }
        function onRemotePromptDeviceIdChanged() {
            sheets.follow(remotePromptSheet, !!sheets.prompts.remotePromptDeviceId)
        }
        function onPcMirrorPromptDeviceIdChanged() {
            sheets.follow(pcMirrorPromptSheet, !!sheets.prompts.pcMirrorPromptDeviceId)
        }
        function onContinuityPastePromptVisibleChanged() {
            sheets.follow(continuityPasteSheet, sheets.prompts.continuityPastePromptVisible === true)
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
                // As the other prompts': the phone that rang, named until the sheet is gone.
                readonly property string ringing: sheets.prompts.ringingFrom || ""
                property string name: ""
                onRingingChanged: if (ringing !== "") name = ringing
                Component.onCompleted: if (ringing !== "") name = ringing
                iconPath: Icons.ring
                question: qsTr("%1 is ringing this PC").arg(name)
                centredButtons: true
                Button {
                    objectName: "stopRinging"
                    text: qsTr("Stop ringing")
                    onClicked: sheets.window.deviceActions.stopRinging()
                }
            }
        }
    }

    Sheet {
        id: remotePromptSheet

        objectName: "remotePromptSheet"
        cardWidth: 420
        onOpenedChanged: {
            if (!opened && sheets.prompts.remotePromptDeviceId)
                sheets.prompts.dismissRemotePrompt()
        }

        Loader {
            width: parent ? parent.width : 0
            active: remotePromptSheet.visible
            sourceComponent: PromptBody {
                // The phone that asked, still named while the sheet fades out after the answer cleared it.
                readonly property string asking: sheets.prompts.remotePromptDeviceName || ""
                property string name: ""
                onAskingChanged: if (asking !== "") name = asking
                Component.onCompleted: if (asking !== "") name = asking
                iconPath: Icons.phone
                question: qsTr("Allow %1 to control this PC?").arg(name)
                explanation: qsTr("%1 wants to use this PC's mouse and keyboard. You can change this in Settings.").arg(name)
                Button {
                    objectName: "remoteNotNow"
                    variant: "text"
                    text: qsTr("Not now")
                    onClicked: sheets.prompts.dismissRemotePrompt()
                }
                Button {
                    objectName: "remoteAllow"
                    text: qsTr("Allow")
                    onClicked: sheets.prompts.allowRemoteInput(sheets.prompts.remotePromptDeviceId)
                }
            }
        }
    }

    Sheet {
        id: pcMirrorPromptSheet

        objectName: "pcMirrorPromptSheet"
        cardWidth: 460
        onOpenedChanged: {
            if (!opened && sheets.prompts.pcMirrorPromptDeviceId)
                sheets.prompts.dismissPcMirrorPrompt()
        }

        Loader {
            width: parent ? parent.width : 0
            active: pcMirrorPromptSheet.visible
            sourceComponent: PromptBody {
                id: pcMirrorBody

                // As the remote-control prompt's: the phone that asked, named until the sheet is gone.
                readonly property string asking: sheets.prompts.pcMirrorPromptDeviceName || ""
                property string name: ""
                onAskingChanged: if (asking !== "") name = asking
                // What the phone will see: the whole screen ("") or one window of another program. The windows
                // are read again each second while the prompt shows, so one opened or closed meanwhile is
                // offered or taken away. A chosen window that closed leaves nothing chosen, and Allow waits for a
                // new choice rather than showing more than the person picked.
                property string shareWindow: ""
                property var shareWindows: []
                function readShareWindows() {
                    const rows = typeof sheets.prompts.pcShareWindows === "function" ? sheets.prompts.pcShareWindows() : []
                    if (JSON.stringify(rows) !== JSON.stringify(shareWindows))
                        shareWindows = rows
                }
                readonly property bool choiceShows: shareWindow === "" || shareWindows.some(row => row.id === shareWindow)
                Component.onCompleted: {
                    if (asking !== "")
                        name = asking
                    readShareWindows()
                }
                iconPath: Icons.mirror
                question: qsTr("Allow %1 to view this PC's screen?").arg(name)
                explanation: qsTr("%1 wants to view this PC's screen. Control needs Remote mouse, keyboard & Deck in Settings.").arg(name)
                chooser: shareWindows.length > 0 ? shareChooser : null

                Component {
                    id: shareChooser
                    // Centred as the rest of the prompt, wrapping when the windows don't fit on one line. Four
                    // rows show at most and the rest scroll, so that the answers stay on the card at the
                    // window's smallest size with every window offered.
                    Flickable {
                        id: chooserView
                        width: parent ? parent.width : 0
                        height: Math.min(chips.height, 4 * 30 + 3 * chips.spacing)
                        contentWidth: width
                        contentHeight: chips.height
                        clip: true
                        boundsBehavior: Flickable.StopAtBounds
                        Flow {
                            id: chips
                            objectName: "pcMirrorShareChooser"
                            readonly property real wanted: {
                                let sum = 0
                                for (let i = 0; i < children.length; ++i)
                                    if (children[i].visible && children[i].implicitWidth > 0) sum += children[i].implicitWidth + spacing
                                return Math.max(0, sum - spacing)
                            }
                            x: (chooserView.width - width) / 2
                            width: Math.min(chooserView.width, wanted)
                            spacing: 8
                            Chip {
                                objectName: "pcMirrorShareScreen"
                                interactive: true
                                iconPath: Icons.desktop
                                text: qsTr("Whole screen")
                                selected: pcMirrorBody.shareWindow === ""
                                onClicked: pcMirrorBody.shareWindow = ""
                            }
                            Repeater {
                                model: pcMirrorBody.shareWindows
                                Chip {
                                    required property var modelData
                                    interactive: true
                                    iconPath: Icons.window
                                    text: modelData.title
                                    selected: pcMirrorBody.shareWindow === modelData.id
                                    onClicked: pcMirrorBody.shareWindow = modelData.id
                                }
                            }
                        }
                    }
                }
                Timer {
                    interval: 1000
                    repeat: true
                    running: true
                    onTriggered: pcMirrorBody.readShareWindows()
                }
                Button {
                    objectName: "pcMirrorNotNow"
                    variant: "text"
                    text: qsTr("Not now")
                    onClicked: sheets.prompts.dismissPcMirrorPrompt()
                }
                Button {
                    objectName: "pcMirrorAllowOnce"
                    enabled: pcMirrorBody.choiceShows
                    variant: "tonal"
                    text: qsTr("Allow")
                    onClicked: sheets.prompts.allowPcMirrorOnce(sheets.prompts.pcMirrorPromptDeviceId, pcMirrorBody.shareWindow)
                }
                Button {
                    objectName: "pcMirrorAllowDevice"
                    enabled: pcMirrorBody.choiceShows
                    text: qsTr("Allow for this device")
                    onClicked: sheets.prompts.allowPcMirrorDevice(sheets.prompts.pcMirrorPromptDeviceId, pcMirrorBody.shareWindow)
                }
            }
        }
    }

    Sheet {
        id: continuityPasteSheet

        objectName: "continuityPasteSheet"
        cardWidth: 440
        onOpenedChanged: {
            if (!opened && sheets.prompts.continuityPastePromptVisible === true)
                sheets.prompts.dismissContinuityPaste()
        }

        Loader {
            width: parent ? parent.width : 0
            active: continuityPasteSheet.visible
            sourceComponent: PromptBody {
                iconPath: Icons.camera
                question: sheets.prompts.continuityPastePromptTitle ? sheets.prompts.continuityPastePromptTitle
                                                                    : qsTr("Photo ready on clipboard")
                explanation: sheets.prompts.continuityPastePromptBody || ""
                Button {
                    objectName: "pasteKeep"
                    variant: "text"
                    text: qsTr("Keep on clipboard")
                    onClicked: sheets.prompts.dismissContinuityPaste()
                }
                Button {
                    objectName: "pastePaste"
                    text: qsTr("Paste into active window")
                    onClicked: sheets.prompts.confirmContinuityPaste()
                }
            }
        }
    }
}
