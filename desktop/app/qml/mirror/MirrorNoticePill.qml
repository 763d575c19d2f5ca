import QtQuick
import app.vellumtide
import "../controls"

// A short word on what a control just did, for a moment.
Rectangle {
    id: noticePill
    objectName: "mirrorNotice"

    required property var host
    // Files are dragged over the picture.
    property bool dragging: false
    readonly property string pillText: dragging
                                       ? qsTr("Release to send files to %1").arg(host.deviceName !== "" ? host.deviceName : qsTr("phone"))
                                       : host.notice
    width: Math.min(host.width - 24, noticeTxt.implicitWidth + 24)
    height: noticeTxt.implicitHeight + 12
    radius: height / 2
    color: Qt.rgba(0, 0, 0, 0.78)
    opacity: pillText !== "" ? 1 : 0
    visible: opacity > 0
    Behavior on opacity {
        enabled: Theme.moves(targetProperty.object)
        NumberAnimation { duration: Theme.fadeFast }
    }
    Txt {
        id: noticeTxt
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
        color: "white"
        role: "caption"
        text: noticePill.pillText
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
