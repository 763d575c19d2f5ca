import QtQuick
import app.vellumtide

// The compact action: a 34 px round icon button, or a pill with icon and label when given `text`. An
// icon-only button is named by `label`, also shown as a tooltip after the pointer rests on it. Pressing,
// hovering and the focus reason come from Pressable, the accessible button from the role here; a click
// takes no focus.
Pressable {
    id: button

    property string iconPath
    property int iconSize: hasText ? 16 : 18
    property string label
    property bool tonal: false
    property color iconColor: tonal ? Theme.secondaryContainerContent : Theme.surfaceContentVariant
    readonly property bool hasText: text !== ""
    readonly property string effectiveTip: label !== "" ? label : text

    property bool shown: false
    // The tooltip is built the first time it shows and kept after that: most buttons never show theirs.
    property bool tipBuilt: false
    onShownChanged: if (shown) tipBuilt = true

    implicitHeight: 34
    implicitWidth: hasText ? row.implicitWidth + 24 : 34
    focusPolicy: Qt.TabFocus
    hoverEnabled: true
    opacity: enabled ? 1 : 0.38

    Accessible.role: Accessible.Button
    Accessible.name: hasText ? text : label
    Accessible.description: hasText && label !== "" && label !== text ? label : ""
    Accessible.onPressAction: if (enabled) clicked()

    // Every press of Return, Enter or Space activates, so a held key repeats.
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            event.accepted = true
            button.clicked()
        }
    }
    Keys.onReleased: event => {
        if (event.key === Qt.Key_Space)
            event.accepted = true
    }

    onClicked: shown = false

    onVisibleChanged: if (!visible) hideTip()
    onEnabledChanged: if (!enabled) hideTip()
    onHoveredChanged: if (!hovered) shown = false
    Component.onDestruction: shown = false

    function hideTip() {
        shown = false
        autoHide.stop()
    }

    // Centred under the button and kept 8 px inside the host; above the button when it does not fit below.
    function placeTip() {
        const host = tip.parent
        if (!host || host.width <= 0 || host.height <= 0)
            return
        const w = tip.width
        const h = tip.height
        const below = button.mapToItem(host, button.width / 2, button.height + 6)
        const above = button.mapToItem(host, button.width / 2, -h - 6)
        const maxX = Math.max(8, host.width - w - 8)
        tip.x = Math.round(Math.max(8, Math.min(maxX, below.x - w / 2)))
        tip.y = below.y + h + 8 <= host.height ? Math.round(below.y) : Math.round(Math.max(8, above.y))
    }

    Timer {
        id: showDelay
        interval: 450
        running: button.hovered && !button.pressed && button.enabled && button.visible
                 && button.effectiveTip !== "" && !button.shown
        onTriggered: {
            if (button.hovered && button.visible) {
                button.placeTip()
                button.shown = true
                autoHide.restart()
            }
        }
    }
    Timer {
        id: autoHide
        interval: 2400
        onTriggered: button.shown = false
    }

    Rectangle {
        id: body
        anchors.fill: parent
        radius: Theme.pill(height)
        color: !button.tonal ? "transparent"
                             : (Theme.glass ? Qt.tint(Qt.rgba(1, 1, 1, Theme.dark ? 0.10 : 0.54),
                                                      Theme.alpha(Theme.primary, Theme.dark ? 0.18 : 0.14))
                                            : Theme.secondaryContainer)
        border.width: (Theme.inkstone && button.hasText) || (Theme.glass && button.tonal) ? 1 : 0
        border.color: Theme.glass ? Qt.rgba(1, 1, 1, Theme.dark ? 0.12 : 0.38)
                                  : (button.tonal ? Theme.surfaceContent : Theme.outlineVariant)
        scale: button.pressed ? Theme.pressScale : 1
        Behavior on color {
            enabled: Theme.moves(targetProperty.object)
            ColorAnimation { duration: Theme.fadeFast }
        }
        Behavior on scale {
            enabled: Theme.moves(targetProperty.object)
            NumberAnimation { duration: 120; easing.type: Easing.OutCubic }
        }

        Rectangle {
            anchors.fill: parent
            radius: body.radius
            color: Theme.surfaceContent
            opacity: button.pressed ? 0.14 : (button.hovered ? 0.08 : 0)
            Behavior on opacity {
                enabled: Theme.moves(targetProperty.object)
                NumberAnimation { duration: Theme.fadeFast }
            }
        }

        Icon {
            visible: !button.hasText
            anchors.centerIn: parent
            width: button.iconSize
            height: button.iconSize
            path: button.iconPath
            color: button.iconColor
        }

        // The pill's icon and label, built only for a button with a text.
        Loader {
            id: row
            active: button.hasText
            visible: active
            anchors.centerIn: parent
            sourceComponent: Row {
                spacing: 6
                Icon {
                    visible: button.iconPath !== ""
                    anchors.verticalCenter: parent.verticalCenter
                    width: button.iconSize
                    height: button.iconSize
                    path: button.iconPath
                    color: button.iconColor
                }
                Txt {
                    anchors.verticalCenter: parent.verticalCenter
                    role: "label"
                    size: Theme.inkstone ? 11 : 13
                    text: button.text
                    color: button.tonal ? Theme.secondaryContainerContent : Theme.surfaceContent
                }
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        anchors.margins: -3
        radius: body.radius + 3
        color: "transparent"
        border.width: 2
        border.color: Theme.primary
        visible: Theme.focusVisible(button)
    }

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }

    Loader {
        id: tip
        parent: button.Window.contentItem ? button.Window.contentItem : (button as Item)
        z: 1000
        active: button.tipBuilt
        opacity: button.shown && button.hovered && !button.pressed && button.visible && button.enabled ? 1 : 0
        visible: active && opacity > 0 && button.effectiveTip !== ""
        onWidthChanged: if (button.shown) button.placeTip()
        onParentChanged: if (button.shown) button.placeTip()
        Behavior on opacity {
            enabled: Theme.moves(targetProperty.object)
            NumberAnimation { duration: Theme.fadeFast }
        }
        sourceComponent: Rectangle {
            width: Math.min(tipText.implicitWidth + 18, 300)
            height: tipText.implicitHeight + 10
            radius: Theme.inkstone ? Theme.radiusXs : Theme.radiusSm
            color: Theme.inkstone ? Theme.surface : Theme.surfaceContainerHighest
            border.width: 1
            border.color: Theme.outlineVariant

            Txt {
                id: tipText
                anchors.centerIn: parent
                role: "caption"
                width: Math.min(implicitWidth, 282)
                text: button.effectiveTip
                color: Theme.surfaceContent
            }
        }
    }
}
