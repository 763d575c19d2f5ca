import QtQuick

// A button of the setup window: filled for the main action of a row, quiet for the others. It keeps Return,
// Enter and Space to itself, so a key on a quiet button never runs the window's main action too.
Item {
    id: button
    property string text
    property bool filled: true
    property color fill
    property color ink
    property color focusColor
    signal clicked()

    implicitWidth: Math.max(filled ? 168 : 120, caption.implicitWidth + 44)
    implicitHeight: 44
    activeFocusOnTab: true
    opacity: enabled ? 1 : 0.5

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: button.clicked()
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            event.accepted = true
            button.clicked()
        }
    }

    Rectangle {
        id: background
        anchors.fill: parent
        radius: height / 2
        color: button.filled ? button.fill : "transparent"
        border.width: button.filled ? 0 : 1
        border.color: Qt.rgba(button.ink.r, button.ink.g, button.ink.b, 0.22)
        scale: area.pressed ? 0.97 : 1
        Behavior on scale { NumberAnimation { duration: 120; easing.type: Easing.OutCubic } }

        Rectangle {
            objectName: "tint"
            anchors.fill: parent
            radius: parent.radius
            color: button.filled ? "#FFFFFF" : button.ink
            opacity: area.pressed ? 0.14 : (area.containsMouse ? 0.08 : 0)
            Behavior on opacity { NumberAnimation { duration: 140 } }
        }
    }
    Rectangle {
        anchors.fill: parent
        anchors.margins: -3
        radius: height / 2
        color: "transparent"
        border.width: 2
        border.color: button.focusColor
        visible: button.activeFocus
    }
    Text {
        id: caption
        anchors.centerIn: parent
        text: button.text
        color: button.ink
        font.family: "Figtree"
        font.pixelSize: 15
        font.weight: Font.DemiBold
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
