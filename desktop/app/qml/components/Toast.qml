import QtQuick
import app.vellumtide

// The short message that rises at the bottom centre of its parent and hides itself, with an optional
// action chip. One at a time: a new message replaces the one showing and starts its time anew. The
// colours are the window's own, swapped (ink as fill, surface as text).
Rectangle {
    id: toast

    property int timeout: 4000
    property int actionTimeout: 6500
    property string actionText: ""
    property bool shown: false
    readonly property bool hasAction: actionText !== ""
    readonly property alias message: label.text
    // The single-shot hide timer, for owners and tests that follow its runs.
    readonly property alias hideTimer: timer

    signal actionTriggered()

    function show(message) {
        label.text = message
        actionText = ""
        shown = true
        timer.interval = timeout
        timer.restart()
    }

    function showWithAction(message, actionLabel) {
        label.text = message
        actionText = actionLabel ? String(actionLabel) : ""
        shown = true
        timer.interval = actionText !== "" ? actionTimeout : timeout
        timer.restart()
    }

    readonly property real parentWidth: parent ? parent.width : 0
    readonly property real chipWidth: chipLabel.implicitWidth + 24
    readonly property real labelWidth: Math.max(0, hasAction
                                                   ? Math.min(label.implicitWidth, parentWidth - chipWidth - 100)
                                                   : Math.min(label.implicitWidth, parentWidth - 88))
    readonly property real rowWidth: labelWidth + (hasAction ? 12 + chipWidth : 0)

    width: Math.max(0, Math.min(rowWidth + (hasAction ? 28 : 40), parentWidth - 48))
    height: 44
    radius: Theme.pill(height)
    color: Theme.surfaceContent
    z: 200
    anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
    anchors.bottom: parent ? parent.bottom : undefined
    anchors.bottomMargin: shown || Theme.reduceMotion ? 24 : -height
    opacity: shown ? 1 : 0
    visible: opacity > 0

    Accessible.role: Accessible.AlertMessage
    Accessible.name: hasAction ? label.text + " " + actionText : label.text

    Behavior on anchors.bottomMargin {
        enabled: Theme.moves(targetProperty.object)
        SpringAnimation {
            spring: Theme.springStandard
            damping: Theme.dampingStandard
        }
    }
    Behavior on opacity {
        NumberAnimation {
            duration: Theme.fadeFast
        }
    }

    Row {
        id: contentRow

        anchors.centerIn: parent
        spacing: 12

        Txt {
            id: label

            objectName: "toastLabel"
            role: "body"
            color: Theme.surface
            width: toast.labelWidth
            anchors.verticalCenter: parent.verticalCenter
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
        }

        Rectangle {
            id: actionChip

            objectName: "toastChip"
            width: toast.chipWidth
            height: 30
            radius: Theme.pill(height)
            anchors.verticalCenter: parent.verticalCenter
            visible: toast.hasAction
            color: chipHover.hovered ? Theme.alpha(Theme.primaryContainer, 0.92) : Theme.primaryContainer
            activeFocusOnTab: toast.shown && toast.hasAction

            Accessible.role: Accessible.Button
            Accessible.name: toast.actionText
            Accessible.onPressAction: trigger()

            function trigger() {
                toast.shown = false
                timer.stop()
                toast.actionTriggered()
            }

            Keys.onPressed: event => {
                if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                    event.accepted = true
                    trigger()
                }
            }

            Rectangle {
                anchors.fill: parent
                anchors.margins: -3
                radius: actionChip.radius + 3
                color: "transparent"
                border.width: 2
                border.color: Theme.primary
                visible: Theme.focusVisible(actionChip)
            }

            Txt {
                id: chipLabel

                role: "label"
                color: Theme.primaryContainerContent
                anchors.centerIn: parent
                text: toast.actionText
            }

            HoverHandler {
                id: chipHover
                cursorShape: Qt.PointingHandCursor
            }

            TapHandler {
                onTapped: actionChip.trigger()
            }
        }
    }

    // Resting the pointer on the toast holds it; leaving gives it its whole time again.
    HoverHandler {
        id: toastHover
        onHoveredChanged: {
            if (hovered)
                timer.stop()
            else if (toast.shown)
                timer.restart()
        }
    }

    Timer {
        id: timer

        interval: toast.timeout
        repeat: false
        onTriggered: toast.shown = false
    }
}
