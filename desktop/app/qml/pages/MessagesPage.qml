import QtQuick
import app.vellumtide

// The conversations of a phone are not in this build: the placeholder.
PlaceholderPage {
    iconPath: Icons.messages
    title: qsTr("Messages")
    // The phone whose data the page shows, handed over by the main window.
    property string deviceId
    property string deviceName
}
