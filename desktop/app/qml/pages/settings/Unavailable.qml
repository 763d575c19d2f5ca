import QtQuick
import app.vellumtide

// Stands where a control would be when the part of the program it drives is not in this build: the
// setting is shown, nothing pretends to act on it.
Rectangle {
    objectName: "unavailable"
    implicitHeight: 26
    implicitWidth: label.implicitWidth + 20
    radius: 13
    color: Theme.inkstone ? "transparent" : Theme.surfaceContainerHigh
    border.width: 1
    border.color: Theme.outlineVariant

    Accessible.role: Accessible.StaticText
    Accessible.name: label.text

    Txt {
        id: label
        anchors.centerIn: parent
        role: "caption"
        muted: true
        text: qsTr("Not available on this PC")
    }
}
