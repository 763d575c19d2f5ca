import QtQuick
import app.vellumtide

// A small picture of the phone's front: its screen with a battery ring and the charge in percent, and a
// gesture bar. The ring is empty while the phone has reported no battery.
Item {
    id: art

    property int battery: -1
    property bool charging: false
    property bool online: false

    width: 96
    height: 170

    Rectangle {
        anchors.fill: parent
        radius: 18
        color: Theme.surfaceContainerHigh
        border.width: 2
        border.color: art.online ? Theme.primary : Theme.outlineVariant
        Rectangle {
            anchors.fill: parent
            anchors.margins: 6
            radius: 13
            color: Theme.surfaceContainer
        }
    }
    Canvas {
        id: ring
        anchors.centerIn: parent
        width: 62
        height: 62
        property real fraction: art.battery < 0 ? 0 : art.battery / 100
        property color track: Theme.surfaceContainerHighest
        property color fill: art.battery >= 0 && art.battery <= 15 && !art.charging ? Theme.error : Theme.primary
        onFractionChanged: requestPaint()
        onFillChanged: requestPaint()
        onTrackChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            ctx.lineWidth = 6
            ctx.lineCap = "round"
            ctx.strokeStyle = track
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, width / 2 - 4, 0, 2 * Math.PI)
            ctx.stroke()
            if (fraction > 0) {
                ctx.strokeStyle = fill
                ctx.beginPath()
                ctx.arc(width / 2, height / 2, width / 2 - 4, -Math.PI / 2, -Math.PI / 2 + 2 * Math.PI * fraction)
                ctx.stroke()
            }
        }
    }
    Txt {
        anchors.centerIn: ring
        role: "title"
        size: 15
        text: art.battery >= 0 ? qsTr("%1%").arg(art.battery) : "–"
    }
    Icon {
        visible: art.charging
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: ring.bottom
        anchors.topMargin: 8
        width: 14
        height: 14
        path: Icons.bolt
        color: Theme.primary
    }
    Rectangle {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 12
        width: 30
        height: 3
        radius: 1.5
        color: Theme.surfaceContentVariant
        opacity: 0.6
    }
}
