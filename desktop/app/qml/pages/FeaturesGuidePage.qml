import QtQuick
import app.vellumtide

// The features guide is not in this build: the placeholder.
PlaceholderPage {
    iconPath: Icons.book
    title: qsTr("Features guide")
    // The phone whose data the page shows, handed over by the main window.
    property string deviceId
    property string deviceName

    // A highlight target to go to, and a new run of the walkthrough.
    signal showMeRequested(string targetId)
    signal restartWalkthroughRequested()
}
