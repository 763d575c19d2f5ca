import QtQuick
import app.vellumtide

// Every language the program speaks, each named in itself.
Sheet {
    id: sheet

    property Item page

    objectName: "languageSheet"
    cardWidth: 400

    Column {
        width: parent.width
        spacing: 12

        Txt {
            width: parent.width
            role: "headline"
            wrapMode: Text.Wrap
            text: qsTr("Language")
        }
        Repeater {
            model: sheet.page ? sheet.page.languages : []
            delegate: Button {
                required property var modelData
                width: parent.width
                text: modelData.name
                variant: modelData.code === Preferences.language ? "tonal" : "text"
                iconPath: modelData.code === Preferences.language ? Icons.check : Icons.globe
                onClicked: {
                    Preferences.language = modelData.code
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
