import QtQuick
import app.vellumtide

// A phone's photos are not in this build: the placeholder.
PlaceholderPage {
    iconPath: Icons.photo
    title: qsTr("Photos")
    // The phone whose data the page shows, handed over by the main window.
    property string deviceId
    property string deviceName
}
