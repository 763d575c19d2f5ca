import QtQuick

// A button of the setup window: filled for the main action of a row, quiet for the others.
Item {
    id: button
    property string text
    property bool filled: true
    property color fill
    property color label
    property color ring
    signal clicked()

    implicitWidth: Math.max(filled ? 148 : 120, caption.implicitWidth + 48)
    implicitHeight: 44
    activeFocusOnTab: true

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: button.clicked()
    Keys.onSpacePressed: button.clicked()

    Rectangle {
        anchors.fill: parent
        radius: 22
        color: button.filled ? button.fill : "transparent"
        opacity: area.pressed ? 0.82 : (area.containsMouse ? 0.92 : 1)
        border.width: button.filled ? 0 : 1
        border.color: Qt.rgba(button.label.r, button.label.g, button.label.b, 0.28)
    }
    Rectangle {
        anchors.fill: parent
        anchors.margins: -4
        radius: 26
        color: "transparent"
        border.width: 2
        border.color: button.ring
        visible: button.activeFocus
    }
    Text {
        id: caption
        anchors.centerIn: parent
        text: button.text
        color: button.label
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
