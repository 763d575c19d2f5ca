import QtQuick
import app.vellumtide

// The push button: a pill with a one-line label and an optional leading icon, in four variants and two
// sizes, with a busy state in which a spinner replaces the icon and the button cannot be activated.
// Pressable gives the press, hover and focus reason, and the role here makes it the reader's button; a click
// does not take focus, so pressing a button leaves the caret where it was.
Pressable {
    id: button

    property string iconPath
    property string variant: "fill"
    property string size: "md"
    property bool busy: false

    readonly property bool small: size === "sm"
    readonly property bool interactive: enabled && !busy
    readonly property bool filled: variant === "fill"
    readonly property bool tonal: variant === "tonal"
    readonly property color fillColor: {
        if (filled)
            return Theme.inkstone ? Theme.surfaceContent : Theme.primary
        if (tonal)
            return Theme.glass ? Qt.tint(Qt.rgba(1, 1, 1, Theme.dark ? 0.10 : 0.54),
                                         Theme.alpha(Theme.primary, Theme.dark ? 0.18 : 0.14))
                               : Theme.secondaryContainer
        return "transparent"
    }
    readonly property color foreground: {
        if (filled)
            return Theme.inkstone ? Theme.surface : Theme.primaryContent
        if (tonal)
            return Theme.glass ? Theme.surfaceContent : Theme.secondaryContainerContent
        if (variant === "text")
            return Theme.inkstone ? Theme.surfaceContent : Theme.primary
        return Theme.surfaceContent
    }

    implicitHeight: small ? 32 : 40
    implicitWidth: row.implicitWidth + (variant === "text" ? 20 : (small ? 26 : 36))
    focusPolicy: Qt.TabFocus
    hoverEnabled: interactive
    opacity: enabled ? 1 : 0.38

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: activate()

    // Every press of Return, Enter or Space activates, so a held key repeats; a busy button swallows them.
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            event.accepted = true
            if (interactive)
                button.clicked()
        }
    }
    Keys.onReleased: event => {
        if (event.key === Qt.Key_Space)
            event.accepted = true
    }

    function activate() {
        if (interactive)
            clicked()
    }

    // The parts only one theme or state shows are built only while it does: a page holds many buttons.
    Loader {
        id: halo
        objectName: "halo"
        active: Theme.hive && button.filled
        visible: active
        x: -4
        y: -4
        width: button.width + 8
        height: button.height + 8
        scale: body.scale
        opacity: button.interactive && (button.hovered || Theme.focusVisible(button)) ? 1 : 0
        Behavior on opacity {
            enabled: Theme.moves(targetProperty.object)
            NumberAnimation { duration: 180; easing.type: Easing.OutCubic }
        }
        sourceComponent: Rectangle {
            radius: body.radius + 4
            color: Theme.glow
        }
    }

    Loader {
        id: shadow
        objectName: "shadow"
        active: Theme.inkstone && button.filled
        visible: active
        x: 3
        y: 3
        width: button.width
        height: button.height
        sourceComponent: Rectangle {
            radius: body.radius
            color: Theme.buttonShadow
        }
    }

    Rectangle {
        id: body
        objectName: "body"
        anchors.fill: parent
        radius: Theme.pill(height)
        color: button.fillColor
        border.width: button.variant === "outline" || (Theme.glass && (button.filled || button.tonal)) ? 1 : 0
        border.color: {
            if (button.variant === "outline") {
                if (Theme.glass)
                    return Qt.rgba(1, 1, 1, Theme.dark ? 0.14 : 0.38)
                if (Theme.hive)
                    return Theme.alpha(Theme.primary, Theme.dark ? 0.42 : 0.38)
                return Theme.outline
            }
            return Qt.rgba(1, 1, 1, Theme.dark ? 0.10 : 0.32)
        }
        scale: button.pressed && button.interactive ? Theme.pressScale : 1
        Behavior on color {
            enabled: Theme.moves(targetProperty.object)
            ColorAnimation { duration: Theme.fadeFast }
        }
        Behavior on scale {
            enabled: Theme.moves(targetProperty.object)
            NumberAnimation { duration: 120; easing.type: Easing.OutCubic }
        }

        Loader {
            active: Theme.hive && button.filled
            visible: active
            anchors.fill: parent
            sourceComponent: Rectangle {
                radius: body.radius
                gradient: Gradient {
                    GradientStop { position: 0.0; color: Qt.rgba(1, 1, 1, Theme.dark ? 0.22 : 0.16) }
                    GradientStop { position: 0.55; color: Qt.rgba(1, 1, 1, 0) }
                    GradientStop { position: 1.0; color: "transparent" }
                }
            }
        }

        Rectangle {
            id: stateLayer
            objectName: "stateLayer"
            anchors.fill: parent
            radius: body.radius
            color: button.foreground
            opacity: !button.interactive ? 0 : (button.pressed ? 0.14 : (button.hovered ? 0.07 : 0))
            Behavior on opacity {
                enabled: Theme.moves(targetProperty.object)
                NumberAnimation { duration: Theme.fadeFast }
            }
        }

        Row {
            id: row
            anchors.centerIn: parent
            spacing: 8

            Loader {
                objectName: "spinner"
                active: button.busy
                visible: active
                width: 16
                height: 16
                anchors.verticalCenter: parent.verticalCenter
                sourceComponent: Spinner {
                    color: button.foreground
                }
            }
            Icon {
                objectName: "icon"
                width: button.small ? 16 : 18
                height: width
                anchors.verticalCenter: parent.verticalCenter
                path: button.iconPath
                color: button.foreground
                visible: button.iconPath !== "" && !button.busy
            }
            Txt {
                objectName: "label"
                anchors.verticalCenter: parent.verticalCenter
                role: "label"
                text: button.text
                color: button.foreground
                size: Theme.inkstone ? 11 : (button.small ? 13 : 14)
                font.underline: Theme.inkstone && button.variant === "text"
                maximumLineCount: 1
                elide: Text.ElideNone
            }
        }
    }

    Rectangle {
        anchors.fill: body
        anchors.margins: -3
        radius: body.radius + 3
        color: "transparent"
        border.width: 2
        border.color: Theme.primary
        visible: Theme.focusVisible(button)
    }

    HoverHandler {
        cursorShape: button.interactive ? Qt.PointingHandCursor : Qt.ArrowCursor
    }

    // While busy, presses stop here and never reach the button.
    MouseArea {
        anchors.fill: parent
        enabled: button.busy
        acceptedButtons: Qt.AllButtons
    }
}
