import QtQuick
import app.vellumtide

// What this installs: the sheet over the setup window that says where the program goes and what else setup
// changes on this PC, with the link to the privacy details. Clicking beside it or Esc closes it.
Item {
    id: disclosure
    required property var host
    property bool open: false
    anchors.fill: parent
    opacity: open ? 1 : 0
    visible: opacity > 0
    Behavior on opacity { NumberAnimation { duration: 200 } }
    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(host.bg.r, host.bg.g, host.bg.b, 0.72)
        MouseArea { anchors.fill: parent; onClicked: disclosure.open = false }
    }
    Rectangle {
        anchors.centerIn: parent
        width: 500
        height: notes.implicitHeight + 64
        radius: 20
        color: host.panel
        border.width: 1
        border.color: Qt.rgba(host.ink.r, host.ink.g, host.ink.b, 0.10)
        MouseArea { anchors.fill: parent }
        Column {
            id: notes
            x: 32
            y: 32
            width: 436
            spacing: 12
            Text {
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                text: qsTr("What this installs")
                font.family: "Figtree"
                font.pixelSize: 18
                font.weight: Font.DemiBold
                color: host.ink
            }
            Text {
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                width: parent.width
                wrapMode: Text.Wrap
                lineHeight: 1.3
                font.family: "Figtree"
                font.pixelSize: 14
                color: host.muted
                textFormat: Text.StyledText
                // What this build's setup does: on Linux it leaves the firewall alone and has no share sheet.
                text: (Qt.platform.os === "linux"
                       ? qsTr("Vellumtide goes into /opt, or the folder you choose, for everyone on this PC. Setup also:")
                         + "<br>&#8226; " + qsTr("adds a system service that installs updates without asking for a password, where only administrators can change the folder")
                         + "<br>&#8226; " + qsTr("adds it to your applications menu, a desktop shortcut if you leave that ticked, and starts it when you log in (turn this off in Settings)")
                         + "<br>&#8226; " + qsTr("adds \"Send to\" entries for your paired phones to your file manager")
                         + "<br>&#8226; " + qsTr("leaves your firewall as it is: if it blocks your phone, the Connection Doctor says what to allow")
                       : qsTr("Vellumtide goes into Program Files, or the folder you choose, for everyone on this PC. Setup also:")
                         + "<br>&#8226; " + qsTr("allows it through Windows Firewall on private networks, so your phone can connect")
                         + "<br>&#8226; " + qsTr("adds a task that installs updates without an administrator prompt, where only administrators can change the folder")
                         + "<br>&#8226; " + qsTr("adds a Start menu shortcut, and a desktop one if you leave that ticked, and starts it with Windows (turn this off in Settings)")
                         + "<br>&#8226; " + qsTr("adds it to the Windows Share sheet"))
                      + "<br><br>" + qsTr("It checks GitHub for updates once a day, which you can turn off in Settings. Otherwise your phone and PC only talk to each other.")
            }
            Text {
                text: qsTr("Privacy details")
                font.family: "Figtree"
                font.pixelSize: 14
                font.underline: true
                color: host.honey
                Accessible.role: Accessible.Link
                Accessible.name: text
                MouseArea {
                    anchors.fill: parent
                    anchors.margins: -6
                    cursorShape: Qt.PointingHandCursor
                    onClicked: Qt.openUrlExternally("https://github.com/wrenfold/vellumtide/blob/main/docs/guide/privacy-and-security.md")
                }
            }
        }
    }
}
