import QtQuick
import app.vellumtide

// What a page shows while its part of the program is not in this build: its icon, its title and a sentence
// saying so, centred in the page, so the page area is never blank and nothing pretends to work. The pages
// that are still to come derive from it and add the members the main window hands them.
Item {
    id: page

    property string iconPath
    property string title
    property string message: qsTr("This part of Vellumtide isn't available on this PC yet.")
    // Set by the main window when the page is loaded.
    property bool active: false
    default property alias extra: actions.data

    Column {
        id: column

        objectName: "placeholder"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        spacing: 12

        Avatar {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 56
            height: 56
            iconPath: page.iconPath
        }
        Txt {
            objectName: "placeholderTitle"
            width: parent.width
            role: "title"
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: page.title
        }
        Txt {
            objectName: "placeholderMessage"
            width: parent.width
            role: "body"
            muted: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: page.message
        }
        Row {
            id: actions
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 10
        }
    }
}
