import QtQuick
import app.vellumtide

// The deck editor's header: the title, reset and add, and the live PC state.
Card {
    id: card

    required property Item deckPage

    signal resetAsked()

    Column {
        width: parent.width
        spacing: 14
        Item {
            width: parent.width
            height: Math.max(titleColumn.height, headerButtons.height)
            Column {
                id: titleColumn
                anchors.left: parent.left
                anchors.right: headerButtons.left
                anchors.rightMargin: 12
                spacing: 4
                Txt { role: "title"; text: qsTr("Control Deck") }
                Txt {
                    width: parent.width
                    role: "bodySmall"
                    muted: true
                    wrapMode: Text.WordWrap
                    text: qsTr("Drag to reorder · click to edit.")
                }
            }
            Row {
                id: headerButtons
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                Button {
                    objectName: "deckReset"
                    text: qsTr("Reset defaults")
                    variant: "outline"
                    size: "sm"
                    iconPath: Icons.refresh
                    onClicked: card.resetAsked()
                }
                Button {
                    objectName: "deckAddTile"
                    text: qsTr("Add tile")
                    variant: "fill"
                    size: "sm"
                    iconPath: Icons.plus
                    onClicked: deckPage.openAddTile()
                }
            }
        }
        Divider { width: parent.width }
        Flow {
            width: parent.width
            spacing: 16
            Repeater {
                model: [
                    { icon: DeckController.muted ? Icons.soundOff : Icons.speaker,
                      text: DeckController.muted ? qsTr("Speaker muted (%1%)").arg(DeckController.volume)
                                                 : qsTr("Speaker %1%").arg(DeckController.volume) },
                    { icon: DeckController.micState === 1 ? Icons.micOff : Icons.mic,
                      text: DeckController.micState === 1 ? qsTr("Mic muted")
                            : DeckController.micState === 0 ? qsTr("Mic live") : qsTr("No mic") },
                    { icon: DeckController.playing ? Icons.play : Icons.pause,
                      text: DeckController.playing ? qsTr("Media playing") : qsTr("Media paused") }
                ]
                Row {
                    required property var modelData
                    spacing: 6
                    Icon {
                        width: 15
                        height: 15
                        anchors.verticalCenter: parent.verticalCenter
                        path: modelData.icon
                        color: Theme.surfaceContentVariant
                    }
                    Txt {
                        role: "bodySmall"
                        muted: true
                        // Read out: the speaker, microphone and media state are the line's whole point.
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        text: modelData.text
                    }
                }
            }
        }
    }
}
