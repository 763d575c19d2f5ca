import QtQuick
import app.vellumtide

// Confirms clearing every local history and cache at once.
Sheet {
    id: sheet

    objectName: "clearEverythingSheet"
    cardWidth: 420

    Column {
        width: parent.width
        spacing: 16

        Txt {
            width: parent.width
            role: "headline"
            wrapMode: Text.Wrap
            text: qsTr("Clear all local history & caches?")
        }
        Txt {
            width: parent.width
            role: "body"
            muted: true
            wrapMode: Text.Wrap
            text: qsTr("Deletes clipboard history, Timeline, notification history, cached messages, photo thumbnails and transfer history on this PC. Paired devices, settings and downloaded files are kept.")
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
                text: qsTr("Clear everything")
                onClicked: {
                    Retention.clearEverything()
                    sheet.close()
                }
            }
        }
    }
}
