import QtQuick
import app.vellumtide

// The output the phone's microphone plays into, one button per output of this PC; the list follows the bridge's
// readings while the sheet is open.
Sheet {
    id: sheet

    objectName: "micOutputSheet"
    cardWidth: 440

    Column {
        width: parent.width
        spacing: 12

        Txt {
            width: parent.width
            role: "headline"
            wrapMode: Text.Wrap
            text: qsTr("Play the phone's microphone into")
        }
        Repeater {
            model: PhoneMic.outputs
            delegate: Button {
                required property string outputId
                required property string name
                width: parent.width
                text: name
                variant: outputId === PhoneMic.output ? "tonal" : "text"
                iconPath: outputId === PhoneMic.output ? Icons.check : Icons.speaker
                onClicked: {
                    PhoneMic.chooseOutput(outputId)
                    sheet.close()
                }
            }
        }
        SheetActions {
            Button {
                variant: "text"
                text: qsTr("Close")
                onClicked: sheet.close()
            }
        }
    }
}
