import QtQuick
import app.vellumtide

// "Phone nickname": the name this PC shows for a phone; blank goes back to the phone's own name.
Sheet {
    id: sheet

    property string targetDeviceId
    property string targetName
    property string rawName
    property var preferences: Preferences

    function openFor(deviceId, name, raw) {
        targetDeviceId = deviceId
        targetName = name
        rawName = raw
        input.text = name !== raw ? name : ""
        open()
        input.forceActiveFocus()
    }
    function saveNickname() {
        if (typeof preferences.setNickname === "function")
            preferences.setNickname(targetDeviceId, input.text.trim())
        close()
    }

    objectName: "nicknameSheet"

    Column {
        width: parent.width
        spacing: 16
        Txt { role: "headline"; text: qsTr("Phone nickname") }
        Txt {
            width: parent.width
            wrapMode: Text.WordWrap
            muted: true
            text: qsTr("Set a custom name for this phone on your PC. Leave blank to use \"%1\".").arg(sheet.rawName)
        }
        Rectangle {
            width: parent.width
            height: 40
            radius: Theme.radiusMd
            color: Theme.surfaceContainerHighest
            border.width: input.activeFocus ? 2 : 1
            border.color: input.activeFocus ? Theme.primary : Theme.outlineVariant
            TextInput {
                id: input
                objectName: "nicknameInput"
                anchors.fill: parent
                anchors.margins: 10
                verticalAlignment: TextInput.AlignVCenter
                font.pixelSize: 14
                color: Theme.surfaceContent
                selectByMouse: true
                clip: true
                onAccepted: sheet.saveNickname()
            }
        }
        Row {
            spacing: 8
            Button {
                text: qsTr("Cancel")
                variant: "outline"
                onClicked: sheet.close()
            }
            Button {
                objectName: "saveNickname"
                text: qsTr("Save")
                onClicked: sheet.saveNickname()
            }
        }
    }
}
