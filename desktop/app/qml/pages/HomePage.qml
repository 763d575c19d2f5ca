import QtQuick
import app.vellumtide

// The home page (each phone at a glance) is not in this build: its placeholder.
PlaceholderPage {
    iconPath: Icons.home
    title: qsTr("Home")

    // The user asked to pair a new device.
    signal pairRequested()
}
