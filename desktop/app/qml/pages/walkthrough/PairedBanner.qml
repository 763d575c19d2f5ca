import QtQuick
import app.vellumtide

// The green strip that says which phone is paired.
Rectangle {
    id: banner

    property string text
    property real fillAlpha: 0.12
    property real borderAlpha: 0.35

    width: parent ? parent.width : 0
    radius: Theme.radiusSm
    color: Qt.rgba(0.18, 0.72, 0.42, fillAlpha)
    border.width: 1
    border.color: Qt.rgba(0.18, 0.72, 0.42, borderAlpha)

    Row {
        x: 12
        width: banner.width - 24
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10

        Icon {
            id: bannerCheck

            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            path: Icons.check
            color: Qt.rgba(0.22, 0.80, 0.48, 1.0)
        }
        Txt {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - bannerCheck.width - parent.spacing
            role: "caption"
            color: Theme.surfaceContent
            elide: Text.ElideRight
            text: banner.text
        }
    }
}
