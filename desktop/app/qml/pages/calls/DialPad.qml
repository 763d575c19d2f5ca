import QtQuick
import app.vellumtide

// The dialler: the number box (with the contact it matches and a backspace), the keypad (its keys send tones
// to a call in progress that takes them, else type; holding 0 types "+"), Text and Call, the SIM to call
// with when the phone has several, and why dialling is locked when it is.
Card {
    id: dialerCard

    required property Item host
    property alias number: dialInput.text
    // The contact with the typed number's last nine digits, once three are typed.
    readonly property var matchedContact: {
        const d = PhoneCall.numberKey(dialInput.text)
        if (d.length < 3)
            return null
        for (const c of host.contacts)
            for (const n of (c.numbers || []))
                if (n.key === d)
                    return { name: c.name, label: n.label || "" }
        return null
    }

    objectName: "dialerCard"
    readonly property var dialFeature: AppController.capsRevision >= 0 && host.deviceId !== ""
        ? Devices.featureState(host.deviceId, "calls.dial") : ({})
    Column {
        width: parent.width
        spacing: 14

        Rectangle {
            width: parent.width
            height: dialMatch.visible ? 64 : 52
            radius: Theme.inkstone ? Theme.radiusSm : Theme.radiusLg
            color: Theme.inkstone ? "transparent" : (Theme.glass ? Theme.tileColor : Theme.surfaceContainerHighest)
            border.width: dialInput.activeFocus ? 2 : ((Theme.inkstone || Theme.glass) ? 1 : 0)
            border.color: dialInput.activeFocus ? Theme.primary : (Theme.glass ? Theme.cardBorder : Theme.outlineVariant)
            Column {
                anchors.left: parent.left
                anchors.leftMargin: 16
                anchors.right: backspaceButton.visible ? backspaceButton.left : parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                TextInput {
                    id: dialInput
                    objectName: "dialInput"
                    width: parent.width
                    horizontalAlignment: TextInput.AlignHCenter
                    font.family: Theme.fontMono
                    font.pixelSize: 20
                    font.weight: 600
                    color: Theme.surfaceContent
                    selectionColor: Theme.primaryContainer
                    selectedTextColor: Theme.primaryContainerContent
                    clip: true
                    inputMethodHints: Qt.ImhDialableCharactersOnly
                    Accessible.name: qsTr("Phone number to call")
                    Keys.onReturnPressed: dialerCard.host.placeCall(text)
                    Keys.onEnterPressed: dialerCard.host.placeCall(text)
                    Txt {
                        anchors.centerIn: parent
                        visible: dialInput.text === ""
                        muted: true
                        text: qsTr("Enter a number")
                    }
                }
                Txt {
                    id: dialMatch
                    objectName: "dialMatch"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    role: "caption"
                    color: Theme.primary
                    elide: Text.ElideRight
                    visible: dialerCard.matchedContact !== null
                    text: dialerCard.matchedContact === null ? ""
                        : dialerCard.matchedContact.label !== "" ? dialerCard.matchedContact.name + " · " + dialerCard.matchedContact.label
                        : dialerCard.matchedContact.name
                }
            }
            IconButton {
                id: backspaceButton
                anchors.right: parent.right
                anchors.rightMargin: 6
                anchors.verticalCenter: parent.verticalCenter
                width: 36
                height: 36
                visible: dialInput.text !== ""
                iconPath: Icons.backspace
                label: qsTr("Backspace")
                onClicked: dialInput.text = dialInput.text.slice(0, -1)
            }
        }

        Grid {
            objectName: "dialPad"
            anchors.horizontalCenter: parent.horizontalCenter
            columns: 3
            columnSpacing: 12
            rowSpacing: 10
            Repeater {
                model: [
                    { digit: "1", sub: "" }, { digit: "2", sub: "ABC" }, { digit: "3", sub: "DEF" },
                    { digit: "4", sub: "GHI" }, { digit: "5", sub: "JKL" }, { digit: "6", sub: "MNO" },
                    { digit: "7", sub: "PQRS" }, { digit: "8", sub: "TUV" }, { digit: "9", sub: "WXYZ" },
                    { digit: "*", sub: "" }, { digit: "0", sub: "+" }, { digit: "#", sub: "" }
                ]
                delegate: Rectangle {
                    id: pad
                    required property var modelData
                    objectName: "pad-" + modelData.digit
                    width: 84
                    height: 50
                    radius: Theme.pill(50)
                    color: padTap.pressed ? Theme.secondaryContainer
                        : padTap.containsMouse ? Qt.rgba(Theme.surfaceContent.r, Theme.surfaceContent.g, Theme.surfaceContent.b, Theme.glass ? 0.14 : 0.08)
                        : Theme.inkstone ? "transparent" : (Theme.glass ? Theme.tileColor : Theme.surfaceContainerHigh)
                    border.width: Theme.focusVisible(pad) ? 2 : ((Theme.inkstone || Theme.glass) ? 1 : 0)
                    border.color: Theme.focusVisible(pad) ? Theme.primary : (Theme.glass ? Theme.cardBorder : Theme.outlineVariant)
                    scale: padTap.pressed ? Theme.pressScale : 1
                    Behavior on scale {
                        enabled: Theme.moves(targetProperty.object)
                        SpringAnimation { spring: Theme.springSnappy; damping: Theme.dampingSnappy }
                    }
                    activeFocusOnTab: true
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData.sub !== "" ? modelData.digit + " " + modelData.sub : modelData.digit
                    Accessible.onPressAction: tapDigit(modelData.digit)
                    function tapDigit(ch) {
                        if (PhoneCall.active && PhoneCall.controls)
                            PhoneCall.press(ch)
                        else
                            dialInput.text += ch
                    }
                    Keys.onPressed: (event) => {
                        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                            pad.tapDigit(pad.modelData.digit)
                            event.accepted = true
                        }
                    }
                    Column {
                        anchors.centerIn: parent
                        spacing: -2
                        Txt { anchors.horizontalCenter: parent.horizontalCenter; role: "title"; size: 18; text: pad.modelData.digit }
                        Txt { anchors.horizontalCenter: parent.horizontalCenter; role: "caption"; size: 9; muted: true; visible: pad.modelData.sub !== ""; text: pad.modelData.sub }
                    }
                    MouseArea {
                        id: padTap
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        property bool held: false
                        onPressed: held = false
                        onPressAndHold: {
                            held = true
                            if (pad.modelData.digit === "0")
                                pad.tapDigit("+")
                        }
                        onClicked: if (!held) pad.tapDigit(pad.modelData.digit)
                    }
                }
            }
        }

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 14
            Button {
                anchors.verticalCenter: parent.verticalCenter
                variant: "tonal"
                iconPath: Icons.messages
                text: qsTr("Text")
                enabled: dialInput.text.trim() !== ""
                onClicked: dialerCard.host.startText(dialInput.text, dialerCard.matchedContact ? dialerCard.matchedContact.name : "")
            }
            Button {
                objectName: "placeCall"
                anchors.verticalCenter: parent.verticalCenter
                iconPath: Icons.call
                text: PhoneCall.dialing ? qsTr("Calling…") : qsTr("Call")
                enabled: dialInput.text.trim() !== "" && PhoneCall.canDial && !PhoneCall.dialing
                onClicked: dialerCard.host.placeCall(dialInput.text)
            }
            IconButton {
                anchors.verticalCenter: parent.verticalCenter
                visible: dialInput.text !== ""
                iconPath: Icons.close
                label: qsTr("Clear number")
                onClicked: dialInput.text = ""
            }
        }

        Row {
            id: simChoice
            objectName: "simChoice"
            readonly property var sims: PhoneCall.sims
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 10
            visible: sims.length > 1 && PhoneCall.canDial
            Txt { anchors.verticalCenter: parent.verticalCenter; muted: true; text: qsTr("Call with") }
            Segmented {
                anchors.verticalCenter: parent.verticalCenter
                options: simChoice.sims.map(s => ({ value: s.id, label: s.label }))
                value: PhoneCall.sim
                onPicked: (value) => PhoneCall.chooseSim(value)
            }
        }

        LockChip {
            anchors.horizontalCenter: parent.horizontalCenter
            feature: dialerCard.dialFeature
            visible: !PhoneCall.canDial && label !== ""
        }
    }
}
