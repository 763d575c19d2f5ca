import QtQuick
import app.vellumtide

// A round colour choice of the appearance section; a keyboard item like the rail's entries.
Rectangle {
    id: swatch

    property bool selected: false
    property string name
    property string iconPath
    property color iconColor: "white"
    signal chosen()

    width: 28
    height: 28
    radius: 14
    activeFocusOnTab: true
    border.width: selected || Theme.focusVisible(swatch) ? 2 : 0
    border.color: Theme.focusVisible(swatch) ? Theme.primary : Theme.surfaceContent

    Accessible.role: Accessible.RadioButton
    Accessible.name: name
    Accessible.checkable: true
    Accessible.checked: selected
    Accessible.onPressAction: chosen()

    Keys.onPressed: event => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            event.accepted = true
            swatch.chosen()
        }
    }

    Icon {
        anchors.centerIn: parent
        width: 14
        height: 14
        stroke: 2
        path: swatch.iconPath
        color: swatch.iconColor
        visible: swatch.iconPath !== ""
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: swatch.chosen()
    }
}
