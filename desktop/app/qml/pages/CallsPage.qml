import QtQuick
import app.vellumtide

// The call log, contacts and dialler are not in this build: the placeholder.
PlaceholderPage {
    iconPath: Icons.call
    title: qsTr("Calls")
    // The phone whose data the page shows, handed over by the main window.
    property string deviceId
    property string deviceName

    // The user wants to write to `number`.
    signal textRequested(string number, string name)
}
