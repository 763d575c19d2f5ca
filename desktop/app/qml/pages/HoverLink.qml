import QtQuick
import app.vellumtide

// A flat button of the guide: an icon and a label in the accent colour, a tint under the pointer, and a focus
// ring; Return, Enter or Space activates it as a click does.
Rectangle {
    id: link

    property alias label: linkText.text
    property string accessibleName
    property real fillOpacity: 0
    property real hoverOpacity: 0.12
    property real padding: 16
    property string iconPath
    property color ink: Theme.primary
    readonly property bool hovered: linkMouse.containsMouse
    signal activated()

    height: 32
    width: linkRow.implicitWidth + padding
    radius: Theme.radiusSm
    color: Theme.alpha(Theme.primary, hovered ? hoverOpacity : fillOpacity)
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    Accessible.onPressAction: activated()
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            event.accepted = true
            link.activated()
        }
    }

    Rectangle {
        anchors.fill: parent
        anchors.margins: -2
        radius: parent.radius + 2
        color: "transparent"
        border.width: 2
        border.color: Theme.primary
        visible: Theme.focusVisible(link)
    }
    Row {
        id: linkRow

        anchors.centerIn: parent
        spacing: 6
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            visible: link.iconPath !== ""
            width: 15
            height: 15
            path: link.iconPath
            color: link.ink
        }
        Txt {
            id: linkText

            anchors.verticalCenter: parent.verticalCenter
            role: "label"
            color: link.ink
        }
    }
    MouseArea {
        id: linkMouse

        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: link.activated()
    }
}
