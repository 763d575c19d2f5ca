import QtQuick
import app.vellumtide

// The on/off switch. Controlled: it never changes `checked` itself; a click, Space, Return, Enter or the
// accessibility toggle asks for the other state through `toggled`, and the owner answers through `checked`.
// Pressable gives the press, hover and focus reason, and the role here the reader's check box.
Pressable {
    id: toggle

    property string label

    signal toggled(bool checked)

    readonly property real thumbSize: pressed || hovered ? 20 : (checked ? 18 : 16)

    implicitWidth: 46
    implicitHeight: 28
    focusPolicy: Qt.TabFocus
    hoverEnabled: true
    opacity: enabled ? 1 : 0.38

    Accessible.role: Accessible.CheckBox
    Accessible.name: label
    Accessible.checkable: true
    Accessible.checked: checked
    Accessible.onToggleAction: toggled(!checked)
    // Readers that only press (a click, in their words) reach the switch too.
    Accessible.onPressAction: toggled(!checked)

    Keys.onPressed: event => {
        if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            event.accepted = true
            toggle.toggled(!toggle.checked)
        }
    }
    Keys.onReleased: event => {
        if (event.key === Qt.Key_Space)
            event.accepted = true
    }

    onClicked: toggled(!checked)

    Rectangle {
        visible: Theme.hive
        anchors.fill: track
        anchors.margins: -3
        radius: track.radius + 3
        color: Theme.glow
        opacity: toggle.checked ? (toggle.hovered ? 1 : 0.55) : 0
        Behavior on opacity {
            enabled: Theme.moves(targetProperty.object)
            NumberAnimation { duration: 180; easing.type: Easing.OutCubic }
        }
    }

    Rectangle {
        id: track
        anchors.fill: parent
        radius: Theme.inkstone ? Theme.radiusSm : height / 2
        color: {
            if (Theme.glass)
                return toggle.checked ? Theme.alpha(Theme.primary, Theme.dark ? 0.62 : 0.76)
                                      : Qt.rgba(1, 1, 1, Theme.dark ? 0.12 : 0.44)
            return toggle.checked ? Theme.primary : Theme.surfaceContainerHighest
        }
        border.width: Theme.glass ? 1 : (toggle.checked ? 0 : 1.5)
        border.color: Theme.glass ? (toggle.checked ? Qt.rgba(1, 1, 1, Theme.dark ? 0.18 : 0.42)
                                                    : Qt.rgba(1, 1, 1, Theme.dark ? 0.12 : 0.34))
                                  : Theme.outline
        Behavior on color { ColorAnimation { duration: Theme.fadeFast } }

        Rectangle {
            id: thumb
            objectName: "thumb"
            width: toggle.pressed ? 22 : toggle.thumbSize
            height: toggle.thumbSize
            x: toggle.checked ? track.width - width - 4.5 : 6.5
            anchors.verticalCenter: parent.verticalCenter
            radius: Theme.inkstone ? Theme.radiusXs : height / 2
            color: {
                if (Theme.glass) {
                    if (toggle.checked)
                        return "#FFFFFF"
                    return Theme.dark ? Qt.rgba(1, 1, 1, toggle.hovered ? 0.90 : 0.78)
                                      : Theme.alpha(Theme.surfaceContent, toggle.hovered ? 0.78 : 0.62)
                }
                if (toggle.checked)
                    return Theme.primaryContent
                return toggle.hovered ? Theme.surfaceContentVariant : Theme.outline
            }
            border.width: Theme.glass ? 1 : 0
            border.color: Qt.rgba(1, 1, 1, Theme.dark ? 0.55 : 0.90)
            Behavior on x {
                enabled: Theme.moves(targetProperty.object)
                NumberAnimation { duration: 140; easing.type: Easing.OutCubic }
            }
            Behavior on width {
                enabled: Theme.moves(targetProperty.object)
                NumberAnimation { duration: Theme.fadeFast; easing.type: Easing.OutCubic }
            }
            Behavior on height {
                enabled: Theme.moves(targetProperty.object)
                NumberAnimation { duration: Theme.fadeFast; easing.type: Easing.OutCubic }
            }
            Behavior on color {
                enabled: Theme.moves(targetProperty.object)
                ColorAnimation { duration: Theme.fadeFast }
            }
        }
    }

    Rectangle {
        anchors.fill: track
        anchors.margins: -3
        radius: track.radius + 3
        color: "transparent"
        border.width: 2
        border.color: Theme.primary
        visible: Theme.focusVisible(toggle)
    }

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}
