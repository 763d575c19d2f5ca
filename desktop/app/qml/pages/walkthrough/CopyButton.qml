import QtQuick
import app.vellumtide

// Copies its value and says so for two seconds.
Button {
    id: copy

    property string idleText
    property string doneText
    property string value
    property bool copied: false

    size: "sm"
    iconPath: copied ? Icons.check : Icons.copy
    text: copied ? doneText : idleText
    onClicked: {
        Guide.copyText(value)
        copied = true
        copiedTimer.restart()
    }

    Timer {
        id: copiedTimer

        interval: 2000
        onTriggered: copy.copied = false
    }
}
