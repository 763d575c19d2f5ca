import QtQuick
import app.vellumtide

// Picks a whole number between `from` and `to` in steps of `step`. Controlled: it reports the wanted value
// through `moved` and shows `value` as its owner binds it, so a refused move springs back.
FocusScope {
    id: slider

    property int from: 0
    property int to: 100
    property int step: 5
    property int value: 0
    property string label
    property string valueText: String(value)
    // Qt 6.4 items do not expose why they got focus: the slider notes a pointer's focus itself, so
    // `Theme.focusVisible` shows no ring after a click.
    property int focusReason: Qt.TabFocusReason
    readonly property real fraction: to > from ? (Math.min(Math.max(value, from), to) - from) / (to - from) : 0

    signal moved(int value)

    onActiveFocusChanged: if (!activeFocus) focusReason = Qt.TabFocusReason

    implicitWidth: 200
    implicitHeight: 24
    activeFocusOnTab: enabled
    opacity: enabled ? 1 : 0.38

    Accessible.role: Accessible.Slider
    Accessible.name: label
    Accessible.description: valueText

    // Multiples of `step` counted from 0 (halves up), clamped to the range; reported only when new.
    function stepTo(next) {
        const snapped = Math.round(next / step) * step
        const clamped = Math.min(Math.max(snapped, from), to)
        if (clamped !== value)
            moved(clamped)
    }

    function stepToPointer(x) {
        const f = Math.min(Math.max((x - 4) / width, 0), 1)
        stepTo(from + f * (to - from))
    }

    Keys.onPressed: event => {
        switch (event.key) {
        case Qt.Key_Left:
        case Qt.Key_Down:
            stepTo(value - step)
            break
        case Qt.Key_Right:
        case Qt.Key_Up:
            stepTo(value + step)
            break
        case Qt.Key_Home:
            stepTo(from)
            break
        case Qt.Key_End:
            stepTo(to)
            break
        default:
            return
        }
        event.accepted = true
    }

    Rectangle {
        id: track
        width: parent.width
        height: 6
        anchors.verticalCenter: parent.verticalCenter
        radius: 3
        color: Theme.surfaceContainerHighest
        border.width: Theme.inkstone ? 1 : 0
        border.color: Theme.outlineVariant

        Rectangle {
            id: fill
            objectName: "fill"
            width: track.width * slider.fraction
            height: parent.height
            radius: 3
            color: Theme.inkstone ? Theme.surfaceContent : Theme.primary
            Behavior on width {
                enabled: Theme.moves(targetProperty.object) && !mouse.pressed
                NumberAnimation { duration: 120; easing.type: Easing.OutCubic }
            }
        }
    }

    Rectangle {
        id: handle
        objectName: "handle"
        width: 16
        height: 16
        radius: 8
        anchors.verticalCenter: parent.verticalCenter
        x: Math.max(0, Math.min(slider.width - 16, fill.width - 8))
        color: fill.color
        border.width: Theme.focusVisible(slider) ? 2 : 0
        border.color: Theme.surface
        scale: mouse.pressed ? 1.15 : 1.0
        Behavior on scale {
            enabled: Theme.moves(targetProperty.object)
            NumberAnimation { duration: 150; easing.type: Easing.OutCubic }
        }
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        anchors.margins: -4
        enabled: slider.enabled
        cursorShape: Qt.PointingHandCursor
        onPressed: mouseEvent => {
            slider.focusReason = Qt.MouseFocusReason
            slider.forceActiveFocus(Qt.MouseFocusReason)
            slider.stepToPointer(mouseEvent.x)
        }
        onPositionChanged: mouseEvent => {
            if (pressed)
                slider.stepToPointer(mouseEvent.x)
        }
    }
}
