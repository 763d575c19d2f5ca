import QtQuick
import app.vellumtide

// Asks before the deck's pages and tiles go back to the default deck.
Sheet {
    id: resetConfirmSheet
    objectName: "deckResetSheet"

    required property Item deckPage

    cardWidth: 400
    Column {
        width: parent.width
        spacing: 14
        Txt { role: "headline"; text: qsTr("Reset Deck to defaults?") }
        Txt {
            width: parent.width
            role: "body"
            muted: true
            wrapMode: Text.WordWrap
            text: qsTr("This replaces your custom pages and tiles with the default 11-tile Deck.")
        }
        Row {
            anchors.right: parent.right
            spacing: 8
            Button { text: qsTr("Cancel"); variant: "text"; onClicked: resetConfirmSheet.close() }
            Button {
                objectName: "deckResetConfirm"
                text: qsTr("Reset")
                variant: "fill"
                onClicked: {
                    DeckController.resetDefault()
                    deckPage.currentPageIndex = 0
                    resetConfirmSheet.close()
                }
            }
        }
    }
}
