import QtQuick
import app.vellumtide

// The output the phone's microphone plays into, one button per output of this PC; the list follows the bridge's
// readings while the sheet is open.
Sheet {
    id: sheet

    readonly property var outputs: {
        try {
            const parsed = JSON.parse(PhoneMic.outputs)
            return Array.isArray(parsed) ? parsed : []
        } catch (e) {
            return []
        }
    }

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
            model: sheet.outputs
            delegate: Button {
                required property var modelData
                width: parent.width
                text: String(modelData.name)
                variant: modelData.id === PhoneMic.output ? "tonal" : "text"
                iconPath: modelData.id === PhoneMic.output ? Icons.check : Icons.speaker
                onClicked: {
                    PhoneMic.chooseOutput(String(modelData.id))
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
