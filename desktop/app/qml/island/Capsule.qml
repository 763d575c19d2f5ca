import QtQuick
import app.vellumtide

// The island's capsule: a dark pill with a thin coloured halo that drops in from above when the window shows,
// grows while hovered (or while a call rings), opens the main window on a tap, and holds the compact and the
// expanded views.
Item {
    id: capsule

    required property var win
    readonly property bool hovered: pillHover.hovered
    readonly property bool callMode: win.mode === "call"
    readonly property alias compactView: compactView
    readonly property alias expandedView: expandedView

    anchors.fill: parent
    transform: Translate { id: dropSlide; y: 0 }

    function dropIn() {
        dropInAnim.restart()
    }

    // Where translucent windows are not blended, the window is cut to the halo's outline as it changes size.
    function updateShape() {
        if (!win.visible)
            return
        WindowSpot.shapeTranslucentWindow(win, Qt.rect(pillBg.x - 3, pillBg.y - 3, pillBg.width + 6,
                                                       pillBg.height + 6))
    }

    Connections {
        target: capsule.win
        function onVisibleChanged() {
            capsule.updateShape()
        }
    }

    // Whether `point` (in the capsule's coordinates) falls on a visible control row, which handles its own taps.
    function onControls(row, point) {
        if (!row || !row.visible)
            return false
        const p = pillBg.mapToItem(row, point.x, point.y)
        return p.x >= 0 && p.x <= row.width && p.y >= 0 && p.y <= row.height
    }

    NumberAnimation {
        id: dropInAnim
        target: dropSlide
        property: "y"
        from: -18
        to: 0
        duration: 240
        easing.type: Easing.OutBack
    }

    Rectangle {
        objectName: "islandHalo"
        anchors.centerIn: pillBg
        width: pillBg.width + 6
        height: pillBg.height + 6
        radius: height / 2
        color: "transparent"
        border.width: 1.5
        border.color: capsule.callMode ? Qt.rgba(0.29, 0.87, 0.50, 0.32) : Theme.alpha(Theme.primary, 0.24)
    }

    Rectangle {
        id: pillBg
        objectName: "pillBg"
        y: 2
        anchors.horizontalCenter: parent.horizontalCenter
        width: capsule.win.pillWidth
        height: capsule.win.pillHeight
        radius: height / 2
        color: Qt.rgba(0.05, 0.055, 0.075, Theme.glass ? 0.92 : 0.96)
        border.width: 1
        border.color: capsule.callMode ? Qt.rgba(0.29, 0.87, 0.50, 0.55) : Qt.rgba(1, 1, 1, 0.18)
        clip: true
        onWidthChanged: capsule.updateShape()
        onHeightChanged: capsule.updateShape()
        onXChanged: capsule.updateShape()

        Behavior on width {
            enabled: Theme.moves(targetProperty.object)
            NumberAnimation { duration: 220; easing.type: Easing.OutBack }
        }
        Behavior on height {
            enabled: Theme.moves(targetProperty.object)
            NumberAnimation { duration: 220; easing.type: Easing.OutBack }
        }

        HoverHandler {
            id: pillHover
            cursorShape: Qt.PointingHandCursor
        }

        TapHandler {
            onTapped: (eventPoint) => {
                const p = eventPoint.position
                if (capsule.onControls(compactView.controls, p) || capsule.onControls(expandedView.controls, p))
                    return
                AppController.activateRequested()
            }
        }

        CompactView {
            id: compactView
            win: capsule.win
        }

        ExpandedView {
            id: expandedView
            win: capsule.win
        }
    }
}
