import QtQuick
import app.vellumtide

// A compact tile for one phone setting. Its colours carry the state; it sends nothing itself: it tells its
// owner whether it was activated while usable (`clicked`) or while the phone doesn't allow it (`lockedClicked`).
FocusScope {
    id: button

    property string iconPath
    property string shortTitle
    property string label
    property bool active: false
    property var feature: ({})
    readonly property bool available: feature !== null && typeof feature === "object" && feature.state === "available"
    readonly property color fill: {
        if (active && available)
            return Theme.inkstone ? Theme.surfaceContent : Theme.primary
        if (active)
            return Theme.inkstone ? Theme.surfaceContainerHigh : Theme.secondaryContainer
        return Theme.inkstone ? "transparent" : (Theme.glass ? Theme.tileColor : Theme.surfaceContainerHigh)
    }
    readonly property color ink: {
        if (active && available)
            return Theme.inkstone ? Theme.surface : Theme.primaryContent
        if (active)
            return Theme.inkstone ? Theme.surfaceContent : Theme.secondaryContainerContent
        return available ? Theme.surfaceContent : Theme.surfaceContentVariant
    }

    signal clicked()
    signal lockedClicked()

    function activate() {
        if (available)
            clicked()
        else
            lockedClicked()
    }

    implicitHeight: 52
    height: 52
    activeFocusOnTab: available
    opacity: !available && !active ? 0.55 : 1
    Accessible.role: Accessible.CheckBox
    Accessible.name: label
    Accessible.checkable: true
    Accessible.checked: active
    Accessible.onPressAction: activate()
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            event.accepted = true
            activate()
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: Theme.radiusMd
        color: button.fill
        border.width: button.activeFocus ? 2 : ((Theme.inkstone || Theme.glass || button.active) ? 1 : 0)
        border.color: button.activeFocus ? Theme.primary : (Theme.glass ? Theme.cardBorder : Theme.outlineVariant)
        scale: mouse.pressed ? 0.97 : 1
    }
    Column {
        anchors.centerIn: parent
        width: parent.width - 8
        spacing: 3
        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 17
            height: 17
            path: button.iconPath
            color: button.ink
        }
        Txt {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            role: "caption"
            size: Theme.inkstone ? 9 : 11
            elide: Text.ElideRight
            color: button.ink
            text: button.shortTitle
        }
    }
    Icon {
        objectName: "lockBadge"
        visible: !button.available
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 4
        width: 10
        height: 10
        opacity: 0.7
        path: Icons.lock
        color: button.ink
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: button.activate()
    }
}
