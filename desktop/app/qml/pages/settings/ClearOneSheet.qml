import QtQuick
import app.vellumtide

// Confirms clearing one kind of history; the action runs only on "Clear".
Sheet {
    id: sheet

    property string title
    property string detail
    property var action: null

    function ask(t, d, a) {
        title = t
        detail = d
        action = a
        open()
    }

    objectName: "clearOneSheet"
    cardWidth: 420

    Column {
        width: parent.width
        spacing: 16

        Txt {
            width: parent.width
            role: "headline"
            wrapMode: Text.Wrap
            text: sheet.title
        }
        Txt {
            width: parent.width
            role: "body"
            muted: true
            wrapMode: Text.Wrap
            text: sheet.detail
        }
        SheetActions {
            Button {
                variant: "text"
                text: qsTr("Cancel")
                onClicked: sheet.close()
            }
            Button {
                variant: "fill"
                iconPath: Icons.trash
                text: qsTr("Clear")
                onClicked: {
                    if (typeof sheet.action === "function")
                        sheet.action()
                    sheet.close()
                }
            }
        }
    }
}
