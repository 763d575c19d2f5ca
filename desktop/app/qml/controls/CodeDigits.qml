import QtQuick
import app.vellumtide

// The pairing confirmation code, one character per tile, read out digit by digit.
Row {
    id: digits

    property string code

    spacing: 8
    Accessible.role: Accessible.StaticText
    Accessible.name: code.split("").join(" ")

    Repeater {
        model: digits.code.split("").filter(c => c !== "")
        Rectangle {
            required property string modelData
            width: 44
            height: 56
            radius: Theme.radiusMd
            color: Theme.inkstone ? "transparent" : Theme.surfaceContainerHigh
            border.width: Theme.inkstone ? 1 : 0
            border.color: Theme.outlineVariant
            Txt {
                anchors.centerIn: parent
                role: "code"
                size: 26
                font.letterSpacing: 0
                text: parent.modelData
            }
        }
    }
}
