import QtQuick
import app.vellumtide

// The first-run walkthrough. Its guided steps are not in this build: it says so and lets the user go on,
// marking the walkthrough done first, so a first start never stays on this screen.
Item {
    id: page

    // The phone the walkthrough would show, handed over by the main window.
    property string deviceId
    property string deviceName

    signal completed()
    signal openGuideRequested()

    function finish(toGuide) {
        Preferences.walkthroughCompleted = true
        if (toGuide)
            openGuideRequested()
        else
            completed()
    }

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 460)
        spacing: 14

        Avatar {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 56
            height: 56
            emphasized: true
            iconPath: Icons.book
        }
        Txt {
            width: parent.width
            role: "headline"
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: qsTr("Welcome to Vellumtide")
        }
        Txt {
            width: parent.width
            role: "body"
            muted: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: qsTr("The guided tour isn't available on this PC yet.")
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 10
            Button {
                objectName: "walkthroughGuide"
                variant: "text"
                text: qsTr("Features guide")
                onClicked: page.finish(true)
            }
            Button {
                objectName: "walkthroughContinue"
                text: qsTr("Continue")
                onClicked: page.finish(false)
            }
        }
    }
}
