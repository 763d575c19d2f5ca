import QtQuick
import app.vellumtide

// The settings page is not in this build: the placeholder.
PlaceholderPage {
    iconPath: Icons.settings
    title: qsTr("Settings")

    // The section shown; the main window sets it for a highlight target.
    property string currentSection: "appearance"
    // The user asked to pair a new device.
    signal pairRequested()
}
