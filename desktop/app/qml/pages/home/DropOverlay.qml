import QtQuick
import app.vellumtide

// While files are dragged over the home page: where they will go.
Rectangle {
    objectName: "dropOverlay"
    property bool dragging: false
    property string deviceName
    opacity: dragging ? 1 : 0
    visible: opacity > 0
    Behavior on opacity {
        enabled: Theme.moves(targetProperty.object)
        NumberAnimation { duration: Theme.fadeFast }
    }
    radius: Theme.radiusXl
    color: Qt.rgba(Theme.primaryContainer.r, Theme.primaryContainer.g, Theme.primaryContainer.b, 0.92)
    border.width: 2
    border.color: Theme.primary
    Column {
        anchors.centerIn: parent
        width: Math.min(implicitWidth, parent.width - 32)
        spacing: 8
        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 40
            height: 40
            stroke: 1.6
            path: Icons.send
            color: Theme.primaryContainerContent
        }
        Txt {
            anchors.horizontalCenter: parent.horizontalCenter
            role: "headline"
            color: Theme.primaryContainerContent
            text: qsTr("Drop to send to %1").arg(deviceName)
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Txt {
            anchors.horizontalCenter: parent.horizontalCenter
            role: "bodySmall"
            opacity: 0.85
            color: Theme.primaryContainerContent
            text: qsTr("Hold Shift while dropping a document to open it on arrival")
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
