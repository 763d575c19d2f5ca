import QtQuick
import app.vellumtide

// One of a phone's apps: its icon (the first letter of its name until the icon loads, or when there is
// none) above its name; a tap, Return, Enter or Space opens it (`launched`). An app with a window open here
// has a dot under its icon.
Item {
    id: cell

    property var app: ({})
    property bool isOpen: false
    // The sizes differ between the grid and the sheet's row of recent apps.
    property real inset: 4
    property real columnInset: 12
    property real gap: 8
    property real iconSide: 48
    property int labelLines: 2

    readonly property string label: typeof app.label === "string" ? app.label : ""
    readonly property string icon: typeof app.icon === "string" ? app.icon : ""

    signal launched()

    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: isOpen ? qsTr("%1, open").arg(label) : label
    Accessible.onPressAction: launched()
    Keys.onReturnPressed: launched()
    Keys.onEnterPressed: launched()
    Keys.onSpacePressed: launched()

    Rectangle {
        anchors.fill: parent
        anchors.margins: cell.inset
        radius: Theme.radiusMd
        color: Theme.surfaceContent
        opacity: mouse.pressed ? 0.12 : (mouse.containsMouse ? 0.06 : 0)
    }
    Rectangle {
        anchors.fill: parent
        anchors.margins: cell.inset
        radius: Theme.radiusMd
        color: "transparent"
        border.width: Theme.focusVisible(cell) ? 2 : 0
        border.color: Theme.primary
    }
    Column {
        anchors.centerIn: parent
        width: parent.width - cell.columnInset
        spacing: cell.gap
        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: cell.iconSide
            height: cell.iconSide
            Image {
                id: image
                anchors.fill: parent
                visible: status === Image.Ready
                source: cell.icon
                sourceSize.width: cell.iconSide * 2
                sourceSize.height: cell.iconSide * 2
                fillMode: Image.PreserveAspectFit
                smooth: true
                mipmap: true
                asynchronous: true
            }
            Avatar {
                anchors.fill: parent
                visible: !image.visible
                name: cell.label
            }
            Rectangle {
                objectName: "appOpenDot"
                visible: cell.isOpen
                width: 6
                height: 6
                radius: 3
                color: Theme.primary
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.top: parent.bottom
                anchors.topMargin: 0
            }
        }
        Txt {
            width: parent.width
            role: "bodySmall"
            horizontalAlignment: Text.AlignHCenter
            wrapMode: cell.labelLines > 1 ? Text.WordWrap : Text.NoWrap
            maximumLineCount: cell.labelLines
            elide: Text.ElideRight
            text: cell.label
        }
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: cell.launched()
    }
}
