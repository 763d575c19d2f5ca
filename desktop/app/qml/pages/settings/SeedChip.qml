import QtQuick
import app.vellumtide

// A colour source shown as a pill: a coloured dot with an icon, and a name.
Rectangle {
    id: chip

    property bool selected: false
    property string text
    property string iconPath
    property color dotColor: Theme.primary
    signal chosen()

    height: 28
    width: content.width + 14
    radius: Theme.pill(height)
    activeFocusOnTab: true
    color: selected ? Theme.secondaryContainer : Theme.surfaceContainerHigh
    border.width: selected || Theme.focusVisible(chip) ? 2 : 0
    border.color: Theme.focusVisible(chip) ? Theme.primary : Theme.surfaceContent

    Accessible.role: Accessible.RadioButton
    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: selected
    Accessible.onPressAction: chosen()

    Keys.onPressed: event => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            event.accepted = true
            chip.chosen()
        }
    }

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 6

        Rectangle {
            width: 18
            height: 18
            radius: 9
            color: chip.dotColor
            anchors.verticalCenter: parent.verticalCenter
            Icon {
                anchors.centerIn: parent
                width: 11
                height: 11
                stroke: 2
                path: chip.iconPath
                color: "white"
            }
        }
        Txt {
            role: "label"
            size: 12
            color: chip.selected ? Theme.secondaryContainerContent : Theme.surfaceContent
            text: chip.text
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: chip.chosen()
    }
}
