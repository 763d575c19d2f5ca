import QtQuick
import app.vellumtide

// The call in progress on a phone: who, for how long, and the controls that ask the phone to act. The card never
// changes a control's state itself: mute, speaker and hold follow the phone's next report through `PhoneCall`.
// A ringing call offers Answer beside the hang-up button, since the card is where this PC shows it.
Card {
    id: card
    objectName: "callCard"

    property real now: Date.now()
    property bool keypad: false
    property string pressed: ""

    function clock(ms) {
        const s = Math.max(0, Math.floor(ms / 1000))
        const h = Math.floor(s / 3600)
        const m = Math.floor((s % 3600) / 60)
        const ss = String(s % 60).padStart(2, "0")
        return h > 0 ? h + ":" + String(m).padStart(2, "0") + ":" + ss : m + ":" + ss
    }

    Connections {
        target: PhoneCall
        function onActiveChanged() {
            card.keypad = false
            card.pressed = ""
        }
    }

    Timer {
        interval: 1000
        repeat: true
        triggeredOnStart: true
        running: card.visible && PhoneCall.since > 0
        onTriggered: card.now = Date.now()
    }

    component Control: Column {
        id: control
        property string iconPath
        property string label
        property bool on: false
        signal clicked()
        width: 60
        spacing: 6
        Item {
            width: 44
            height: 44
            anchors.horizontalCenter: parent.horizontalCenter
            Rectangle {
                anchors.fill: parent
                visible: control.on
                radius: Theme.pill(44)
                color: Theme.inkstone ? Theme.surfaceContent : Theme.primary
            }
            IconButton {
                anchors.fill: parent
                objectName: "control-" + control.label
                iconPath: control.iconPath
                label: control.label
                tonal: !control.on
                iconColor: control.on ? (Theme.inkstone ? Theme.surface : Theme.primaryContent) : Theme.secondaryContainerContent
                onClicked: control.clicked()
            }
        }
        Txt {
            anchors.horizontalCenter: parent.horizontalCenter
            role: "caption"
            muted: !control.on
            text: control.label
        }
    }

    Column {
        width: parent.width
        spacing: 14

        Item {
            width: parent.width
            height: heading.implicitHeight
            Txt {
                id: heading
                role: "label"
                muted: true
                text: PhoneCall.ringing ? qsTr("Incoming call") : qsTr("On a call")
            }
            Txt {
                objectName: "callClock"
                anchors.right: parent.right
                role: "label"
                color: PhoneCall.held ? Theme.warning : Theme.surfaceContentVariant
                text: PhoneCall.held ? qsTr("On hold") : (PhoneCall.since > 0 ? card.clock(card.now - PhoneCall.since) : "")
            }
        }

        Row {
            width: parent.width
            spacing: 12
            Avatar {
                id: avatar
                width: 44
                height: 44
                emphasized: true
                name: PhoneCall.number !== "" ? PhoneCall.caller : ""
                iconPath: PhoneCall.number !== "" ? "" : Icons.person
                anchors.verticalCenter: parent.verticalCenter
            }
            Column {
                width: parent.width - avatar.width - 12
                spacing: 2
                anchors.verticalCenter: parent.verticalCenter
                Txt {
                    objectName: "callCaller"
                    width: parent.width
                    role: "title"
                    elide: Text.ElideRight
                    text: PhoneCall.caller
                }
                Txt {
                    objectName: "callNumber"
                    readonly property string shown: card.pressed !== "" ? card.pressed : PhoneCall.number
                    width: parent.width
                    role: "bodySmall"
                    muted: true
                    elide: Text.ElideLeft
                    visible: shown !== ""
                    text: shown
                }
            }
        }

        Row {
            visible: PhoneCall.controls && !PhoneCall.ringing
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 6
            Control {
                iconPath: PhoneCall.muted ? Icons.micOff : Icons.mic
                label: PhoneCall.muted ? qsTr("Muted") : qsTr("Mute")
                on: PhoneCall.muted
                onClicked: PhoneCall.setMute(!PhoneCall.muted)
            }
            Control {
                iconPath: Icons.speaker
                label: qsTr("Speaker")
                on: PhoneCall.speaker
                onClicked: PhoneCall.setSpeakerOn(!PhoneCall.speaker)
            }
            Control {
                visible: PhoneCall.canHold || PhoneCall.held
                iconPath: Icons.pause
                label: PhoneCall.held ? qsTr("Resume") : qsTr("Hold")
                on: PhoneCall.held
                onClicked: PhoneCall.setHold(!PhoneCall.held)
            }
            Control {
                iconPath: Icons.dialpad
                label: qsTr("Keypad")
                on: card.keypad
                onClicked: card.keypad = !card.keypad
            }
        }

        Grid {
            objectName: "callKeypad"
            visible: PhoneCall.controls && card.keypad && !PhoneCall.ringing
            anchors.horizontalCenter: parent.horizontalCenter
            columns: 3
            columnSpacing: 10
            rowSpacing: 8
            Repeater {
                model: ["1", "2", "3", "4", "5", "6", "7", "8", "9", "*", "0", "#"]
                delegate: Rectangle {
                    id: key
                    required property string modelData
                    objectName: "key-" + modelData
                    width: 64
                    height: 40
                    radius: Theme.pill(40)
                    color: Theme.inkstone ? "transparent" : Theme.surfaceContainerHighest
                    border.width: Theme.inkstone ? 1 : 0
                    border.color: Theme.outlineVariant
                    activeFocusOnTab: true
                    scale: tap.pressed ? Theme.pressScale : 1
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData
                    Accessible.onPressAction: press()
                    function press() {
                        PhoneCall.press(modelData)
                        card.pressed = (card.pressed + modelData).slice(-24)
                    }
                    Keys.onPressed: (event) => {
                        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                            key.press()
                            event.accepted = true
                        }
                    }
                    Rectangle {
                        anchors.fill: parent
                        anchors.margins: -3
                        radius: key.radius + 3
                        color: "transparent"
                        border.width: 2
                        border.color: Theme.primary
                        visible: Theme.focusVisible(key)
                    }
                    Txt {
                        anchors.centerIn: parent
                        role: "title"
                        text: key.modelData
                    }
                    MouseArea {
                        id: tap
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: key.press()
                    }
                }
            }
        }

        Txt {
            width: parent.width
            role: "caption"
            muted: true
            wrapMode: Text.WordWrap
            visible: !PhoneCall.controls && PhoneCall.canEnd && !PhoneCall.ringing
            text: qsTr("Mute, speaker and keypad need Elevated on the phone (Android 12 or later).")
        }

        Txt {
            width: parent.width
            role: "caption"
            muted: true
            wrapMode: Text.WordWrap
            visible: !PhoneCall.ringing
            text: qsTr("The call's sound stays on the phone: sending it through this PC isn't part of this build yet.")
        }

        Row {
            visible: PhoneCall.canEnd
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 18
            IconButton {
                visible: !PhoneCall.ringing
                anchors.verticalCenter: parent.verticalCenter
                iconPath: Icons.volumeDown
                label: qsTr("Call volume down")
                onClicked: PhoneCall.volume(false)
            }
            Button {
                objectName: "answerCall"
                visible: PhoneCall.ringing
                anchors.verticalCenter: parent.verticalCenter
                iconPath: Icons.call
                text: qsTr("Answer")
                onClicked: PhoneCall.answer()
            }
            Item {
                id: end
                objectName: "endCall"
                width: 72
                height: 44
                activeFocusOnTab: true
                Accessible.role: Accessible.Button
                Accessible.name: PhoneCall.ringing ? qsTr("Decline") : qsTr("End call")
                Accessible.onPressAction: PhoneCall.end()
                Keys.onPressed: (event) => {
                    if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                        PhoneCall.end()
                        event.accepted = true
                    }
                }
                Rectangle {
                    id: endBody
                    anchors.fill: parent
                    radius: Theme.pill(44)
                    color: Theme.error
                    scale: endTap.pressed ? Theme.pressScale : 1
                    Rectangle {
                        anchors.fill: parent
                        radius: parent.radius
                        color: Theme.errorContent
                        opacity: endTap.pressed ? 0.16 : (endTap.containsMouse ? 0.08 : 0)
                    }
                    Icon {
                        anchors.centerIn: parent
                        width: 22
                        height: 22
                        path: Icons.callEnd
                        color: Theme.errorContent
                    }
                }
                Rectangle {
                    anchors.fill: parent
                    anchors.margins: -3
                    radius: endBody.radius + 3
                    color: "transparent"
                    border.width: 2
                    border.color: Theme.primary
                    visible: Theme.focusVisible(end)
                }
                MouseArea {
                    id: endTap
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: PhoneCall.end()
                }
            }
            IconButton {
                visible: !PhoneCall.ringing
                anchors.verticalCenter: parent.verticalCenter
                iconPath: Icons.volumeUp
                label: qsTr("Call volume up")
                onClicked: PhoneCall.volume(true)
            }
        }
    }
}
