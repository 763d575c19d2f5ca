import QtQuick
import app.vellumtide

// The deck editor is not in this build: the placeholder.
PlaceholderPage {
    iconPath: Icons.deck
    title: qsTr("Deck")
}
