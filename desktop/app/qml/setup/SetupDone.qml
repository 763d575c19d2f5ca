import QtQuick
import QtQuick.Shapes
import app.vellumtide

// The setup window's last phase: the program is ready (with the code that opens the Android app's download
// page and the buttons that open the program or close) or it is uninstalled.
Column {
    id: done
    required property var host
    width: 440
    anchors.horizontalCenter: parent.horizontalCenter
    y: host.removing ? 190 : 56
    visible: host.phase === "done"
    opacity: 0
    onVisibleChanged: if (visible) fadeIn.restart()
    NumberAnimation { id: fadeIn; target: done; property: "opacity"; from: 0; to: 1; duration: 320 }

    Text {
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        font.family: "Figtree"
        font.pixelSize: 28
        font.weight: Font.DemiBold
        color: host.ink
        text: host.removing ? qsTr("Vellumtide is uninstalled") : qsTr("Vellumtide is ready")
    }
    Item { width: 1; height: 8 }
    Text {
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        lineHeight: 1.25
        font.family: "Figtree"
        font.pixelSize: 15
        color: host.muted
        text: host.removing ? qsTr("Your received files are still in %1. Thanks for giving it a try.").arg(host.receivedFolder)
                           : qsTr("Next, get the Android app. Scan this code with your phone's camera to open its download page.")
    }
    Item { width: 1; height: host.removing ? 0 : 20 }
    Rectangle {
        visible: !host.removing
        anchors.horizontalCenter: parent.horizontalCenter
        width: 148
        height: 148
        radius: 18
        color: "#FFFFFF"
        border.width: host.dark ? 0 : 1
        border.color: Qt.rgba(0.12, 0.10, 0.08, 0.10)
        Accessible.role: Accessible.Graphic
        Accessible.name: qsTr("QR code for the Android app download page")
        // The code as the SVG in Setup.qrUrl draws it: its path in module units over a view box that
        // holds a two-module quiet zone, each module snapped to whole pixels.
        Item {
            id: qrCode
            anchors.centerIn: parent
            width: 124
            height: 124
            readonly property var viewBoxMatch: Setup.qrUrl.match(/viewBox="-2 -2 (\d+) /)
            readonly property var pathMatch: Setup.qrUrl.match(/ d="([^"]*)"/)
            readonly property int span: viewBoxMatch ? Number(viewBoxMatch[1]) : 0
            readonly property int cell: span > 0 ? Math.floor(width / span) : 0
            Shape {
                visible: qrCode.pathMatch !== null && qrCode.cell > 0
                width: qrCode.span - 4
                height: qrCode.span - 4
                transformOrigin: Item.TopLeft
                scale: qrCode.cell
                x: Math.round((qrCode.width - (qrCode.span - 4) * qrCode.cell) / 2)
                y: Math.round((qrCode.height - (qrCode.span - 4) * qrCode.cell) / 2)
                ShapePath {
                    fillColor: "#2C1600"
                    strokeWidth: -1
                    PathSvg { path: qrCode.pathMatch ? qrCode.pathMatch[1] : "" }
                }
            }
        }
    }
    Item { width: 1; height: host.removing ? 0 : 12 }
    Text {
        visible: !host.removing
        anchors.horizontalCenter: parent.horizontalCenter
        text: Setup.androidUrl.replace(/^https?:\/\//, "")
        font.family: "Figtree"
        font.pixelSize: 13
        font.underline: true
        color: host.honey
        Accessible.role: Accessible.Link
        Accessible.name: qsTr("Open the Android app download page")
        Accessible.onPressAction: Setup.openAndroidPage()
        MouseArea {
            anchors.fill: parent
            anchors.margins: -6
            cursorShape: Qt.PointingHandCursor
            onClicked: Setup.openAndroidPage()
        }
    }
    Item { width: 1; height: 26 }
    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 12
        SetupButton {
            text: host.removing ? qsTr("Close") : qsTr("Open Vellumtide")
            fill: host.removing ? host.ink : host.honey
            ink: host.removing ? host.bg : host.honeyInk
            focusColor: host.honey
            onClicked: host.primary()
        }
        SetupButton {
            visible: !host.removing
            filled: false
            text: qsTr("Close")
            ink: host.ink
            focusColor: host.honey
            onClicked: host.close()
        }
    }
}
