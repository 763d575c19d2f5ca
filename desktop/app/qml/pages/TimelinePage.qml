import QtQuick
import app.vellumtide

// The timeline of files, clips, links, photos, recordings and sessions is not in this build: its placeholder.
PlaceholderPage {
    iconPath: Icons.history
    title: qsTr("Timeline")
}
