import QtQuick
import app.vellumtide

// A phone's apps in their own windows are not in this build: the placeholder.
PlaceholderPage {
    iconPath: Icons.apps
    title: qsTr("Apps")
    // The phone whose data the page shows, handed over by the main window.
    property string deviceId
    property string deviceName
}
