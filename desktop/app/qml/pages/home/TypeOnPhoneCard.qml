import QtQuick
import app.vellumtide

// The PC keyboard as the phone's keyboard. Started, a capture box takes the keys: named keys and editing commands
// go by name, text as text, Ctrl+V and Paste this PC's clipboard text, Escape stops. The keyboard goes to one
// phone at a time; the card follows `Mirror.keyboardDevice`, never its own clicks.
Card {
    id: card

    required property Item host

    objectName: "typeOnPhoneCard"
    readonly property var remoteInputFeature: host.feature("mirroring.control")
    readonly property bool available: remoteInputFeature !== null && remoteInputFeature.state === "available"
    readonly property bool canStart: host.online
    readonly property bool activeHere: Mirror.keyboardDevice !== "" && Mirror.keyboardDevice === host.deviceId
    // What the last key handled sent, for the status line.
    property string lastSent: ""
    onActiveHereChanged: if (!activeHere) lastSent = ""

    // The first rule that applies takes the key; anything else travels on (Shift+Tab moves the focus away).
    function handleKey(event) {
        const id = host.deviceId
        const mods = event.modifiers
        const ctrl = (mods & Qt.ControlModifier) !== 0
        const alt = (mods & Qt.AltModifier) !== 0
        const meta = (mods & Qt.MetaModifier) !== 0
        const shift = (mods & Qt.ShiftModifier) !== 0
        if (event.key === Qt.Key_Escape) {
            Mirror.stopKeyboard()
            return true
        }
        if (ctrl && event.key === Qt.Key_V) {
            Mirror.keyboardPaste(id)
            lastSent = qsTr("Clipboard")
            return true
        }
        const names = {}
        names[Qt.Key_Return] = "enter"; names[Qt.Key_Enter] = "enter"; names[Qt.Key_Backspace] = "backspace"
        names[Qt.Key_Delete] = "delete"; names[Qt.Key_Left] = "left"; names[Qt.Key_Right] = "right"
        names[Qt.Key_Up] = "up"; names[Qt.Key_Down] = "down"; names[Qt.Key_Tab] = "tab"
        if (names[event.key] !== undefined) {
            Mirror.keyboardPress(id, names[event.key])
            lastSent = names[event.key]
            return true
        }
        if (ctrl && !alt && !shift && !meta) {
            const commands = {}
            commands[Qt.Key_C] = "copy"; commands[Qt.Key_X] = "cut"; commands[Qt.Key_A] = "select_all"
            if (commands[event.key] !== undefined) {
                Mirror.keyboardPress(id, commands[event.key])
                return true
            }
        }
        const text = event.text
        // Ctrl+Alt is how AltGr may come: its characters are typed, a plain letter, digit or space is a shortcut.
        const altGr = ctrl && alt && !/^[A-Za-z0-9 ]$/.test(text)
        if (text !== "" && text.charCodeAt(0) >= 32 && ((!ctrl && !alt && !meta) || altGr)) {
            Mirror.keyboardText(id, text)
            lastSent = text
            return true
        }
        return false
    }

    Column {
        width: parent.width
        spacing: 10

        Item {
            width: parent.width
            height: Math.max(header.height, startStop.height)
            Row {
                id: header
                anchors.left: parent.left
                anchors.right: startStop.visible ? startStop.left : parent.right
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                spacing: 10
                Rectangle {
                    width: 32
                    height: 32
                    radius: Theme.inkstone ? Theme.radiusSm : Theme.radiusMd
                    opacity: card.canStart ? 1 : 0.55
                    color: Theme.inkstone ? "transparent" : (card.activeHere ? Theme.primary : Theme.secondaryContainer)
                    border.width: Theme.inkstone ? 1 : 0
                    border.color: Theme.outlineVariant
                    Behavior on color {
                        enabled: Theme.moves(targetProperty.object)
                        ColorAnimation { duration: Theme.fadeFast }
                    }
                    Icon {
                        anchors.centerIn: parent
                        width: 17
                        height: 17
                        path: Icons.keyboard
                        color: card.activeHere && !Theme.inkstone ? Theme.primaryContent : Theme.secondaryContainerContent
                    }
                }
                Column {
                    width: parent.width - 42
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    Txt {
                        width: parent.width
                        role: "title"
                        size: 13
                        elide: Text.ElideRight
                        opacity: card.canStart ? 1 : 0.6
                        text: qsTr("Type on phone")
                    }
                    Txt {
                        objectName: "typeStatus"
                        visible: card.activeHere || !card.canStart
                        width: parent.width
                        role: "caption"
                        muted: true
                        elide: Text.ElideRight
                        text: card.activeHere ? (card.lastSent !== "" ? qsTr("Sent: %1").arg(card.lastSent)
                                                                      : qsTr("Listening for keys"))
                                              : qsTr("When connected")
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
            }
            Button {
                id: startStop
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: card.canStart
                size: "sm"
                variant: card.activeHere ? "fill" : "tonal"
                text: card.activeHere ? qsTr("Stop") : qsTr("Start")
                onClicked: {
                    if (card.activeHere) {
                        Mirror.stopKeyboard()
                    } else {
                        Mirror.toggleKeyboard(card.host.deviceId)
                        capture.forceActiveFocus()
                    }
                }
            }
        }

        LockChip {
            objectName: "typeLock"
            visible: !card.available && shownLabel !== ""
                     && (card.host.online || action !== "updateApp")
            maxWidth: parent.width
            feature: card.remoteInputFeature
        }

        Rectangle {
            id: capture
            objectName: "remoteKeyCapture"
            width: parent.width
            height: card.activeHere ? 54 : 0
            visible: height > 0
            clip: true
            radius: Theme.radiusMd
            color: Theme.inkstone ? "transparent" : Theme.surfaceContainerHigh
            border.width: activeFocus ? 2 : 1
            border.color: activeFocus ? Theme.primary : Theme.outlineVariant
            activeFocusOnTab: card.activeHere
            Behavior on height {
                enabled: Theme.moves(targetProperty.object)
                NumberAnimation { duration: 180; easing.type: Easing.OutCubic }
            }
            Accessible.role: Accessible.EditableText
            Accessible.name: qsTr("Type on phone")
            Accessible.focusable: true
            Keys.onPressed: event => { event.accepted = card.handleKey(event) }
            onVisibleChanged: if (visible) forceActiveFocus()
            TapHandler { onTapped: capture.forceActiveFocus() }

            Column {
                anchors.left: parent.left
                anchors.leftMargin: 12
                anchors.right: paste.left
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                Txt {
                    width: parent.width
                    role: "bodySmall"
                    weight: 600
                    elide: Text.ElideRight
                    color: capture.activeFocus ? Theme.primary : Theme.surfaceContent
                    text: capture.activeFocus ? qsTr("Type here: keys go to %1").arg(card.host.name)
                                              : qsTr("Click to focus keyboard")
                }
                Txt {
                    width: parent.width
                    role: "caption"
                    muted: true
                    elide: Text.ElideRight
                    text: qsTr("Ctrl+V pastes · Esc stops")
                }
            }
            Button {
                id: paste
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                variant: "outline"
                size: "sm"
                iconPath: Icons.clipboard
                text: qsTr("Paste")
                focusPolicy: Qt.NoFocus
                onClicked: {
                    Mirror.keyboardPaste(card.host.deviceId)
                    card.lastSent = qsTr("Clipboard")
                    capture.forceActiveFocus()
                }
            }
        }
    }
}
