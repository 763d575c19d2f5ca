import QtQuick
import app.vellumtide

// A small pill with a label and an optional icon: a static tag by default, a small button when
// `interactive`. `selected` belongs to the owner.
Rectangle {
    id: chip

    property string text
    property string iconPath
    property bool selected: false
    property bool interactive: false

    signal clicked()

    readonly property color ink: Theme.inkstone ? (selected ? Theme.surface : Theme.surfaceContent)
                                                : (selected ? Theme.secondaryContainerContent : Theme.surfaceContent)

    implicitHeight: 30
    implicitWidth: row.implicitWidth + 24
    radius: Theme.pill(height)
    color: {
        if (Theme.inkstone)
            return selected ? Theme.surfaceContent : "transparent"
        if (Theme.glass)
            return selected ? Theme.alpha(Theme.primary, Theme.dark ? 0.28 : 0.22) : Qt.rgba(1, 1, 1, Theme.dark ? 0.10 : 0.50)
        return selected ? Theme.secondaryContainer : Theme.surfaceContainerHigh
    }
    border.width: Theme.inkstone || Theme.glass ? 1 : 0
    border.color: {
        if (Theme.inkstone)
            return selected ? Theme.surfaceContent : Theme.outlineVariant
        if (Theme.glass)
            return selected ? Theme.alpha(Theme.primary, 0.55) : Qt.rgba(1, 1, 1, Theme.dark ? 0.22 : 0.68)
        return "transparent"
    }
    scale: interactive && mouse.pressed && !Theme.reduceMotion ? Theme.pressScale : 1
    activeFocusOnTab: interactive && visible && enabled
    Behavior on color {
        enabled: Theme.moves(targetProperty.object)
        ColorAnimation { duration: Theme.fadeFast }
    }
    Behavior on scale {
        enabled: Theme.moves(targetProperty.object)
        NumberAnimation { duration: 120; easing.type: Easing.OutCubic }
    }

    Accessible.role: interactive ? Accessible.Button : Accessible.StaticText
    Accessible.name: text
    Accessible.onPressAction: if (interactive) clicked()

    Keys.onPressed: event => {
        if (interactive && (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space)) {
            event.accepted = true
            chip.clicked()
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: chip.radius
        color: chip.ink
        opacity: !chip.interactive ? 0 : (mouse.pressed ? 0.14 : (mouse.containsMouse ? 0.07 : 0))
        Behavior on opacity {
            enabled: Theme.moves(targetProperty.object)
            NumberAnimation { duration: Theme.fadeFast }
        }
    }

    Rectangle {
        anchors.fill: parent
        anchors.margins: -3
        radius: chip.radius + 3
        color: "transparent"
        border.width: 2
        border.color: Theme.primary
        visible: chip.interactive && Theme.focusVisible(chip)
    }

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6
        Icon {
            width: 15
            height: 15
            anchors.verticalCenter: parent.verticalCenter
            path: chip.iconPath
            color: chip.ink
            visible: chip.iconPath !== ""
        }
        Txt {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            role: "label"
            text: chip.text
            color: chip.ink
        }
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        enabled: chip.interactive
        hoverEnabled: chip.interactive
        cursorShape: chip.interactive ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: chip.clicked()
    }
}
