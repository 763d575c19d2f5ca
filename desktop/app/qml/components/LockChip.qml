import QtQuick
import app.vellumtide

// Says in a word or two what a phone feature still lacks (a power level, a permission, the camera add-on,
// the mobile-data path, the per-phone switch, a newer app), from one feature record. Hovering shows a short
// help tip; a click either asks for the Settings section that turns the missing piece on or pins the tip.
// It only reports: it turns nothing on and stores nothing.
Rectangle {
    id: chip

    property var feature: ({})
    property real maxWidth: parent ? parent.width : 0
    readonly property var record: feature !== null && typeof feature === "object" ? feature : ({})
    readonly property string recordState: typeof record.state === "string" ? record.state : ""
    readonly property string action: typeof record.action === "string" ? record.action : ""
    readonly property string target: typeof record.target === "string" ? record.target : ""
    readonly property string shortLabel: labelFor(action, target, recordState)
    readonly property string label: shortLabel
    readonly property string shownLabel: shortLabel
    readonly property string lockKind: {
        if (action === "raisePower")
            return target === "elevated" ? "elevated" : "assist"
        if (action === "grantPermission")
            return "permission"
        return action
    }
    property string helpText: helpFor(lockKind, target, label)
    property bool tappedOpen: false
    readonly property alias tip: helpTooltip

    function labelFor(action, target, state) {
        switch (action) {
        case "raisePower":
            return target === "elevated" ? qsTr("Elevated") : qsTr("Assist")
        case "grantPermission":
            if (target === "notification_access")
                return qsTr("Notification access")
            if (target === "dnd_access")
                return qsTr("DND access")
            if (target === "write_settings")
                return qsTr("System settings")
            return qsTr("Permission needed")
        case "enableAddon":
            return qsTr("Add-on")
        case "enablePath":
            return qsTr("Connect over mobile data")
        case "enableToggle":
            return qsTr("Off")
        case "updateApp":
            return qsTr("Update app")
        }
        return state === "unsupported" ? qsTr("Unavailable") : ""
    }

    function helpFor(kind, target, fallback) {
        switch (kind) {
        case "assist":
            return qsTr("On your phone, open Vellumtide › Settings › Control from your PC and turn on the Accessibility service.")
        case "elevated":
            return qsTr("Needs Elevated: set up Wireless debugging in Vellumtide › Settings › Control from your PC, or connect the phone over USB with USB debugging allowed.")
        case "permission":
            if (target === "notification_access")
                return qsTr("On your phone, open Vellumtide and allow Notification access.")
            if (target === "dnd_access")
                return qsTr("On your phone, open Vellumtide and allow Do Not Disturb access.")
            if (target === "write_settings")
                return qsTr("On your phone, open Vellumtide and allow Modify system settings.")
            return qsTr("Open Vellumtide on your phone and grant this permission in Settings.")
        case "enableAddon":
            return qsTr("Open Settings › Camera & Audio to set up the Vellumtide virtual camera add-on.")
        case "enablePath":
            return qsTr("Open Settings › Connection & About and turn on Connect over mobile data.")
        case "enableToggle":
            return qsTr("This feature is turned off for this phone in Settings › Devices.")
        }
        return fallback
    }

    function requestHighlight(target) {
        helpTooltip.shown = false
        Guide.triggerHighlight(target)
    }

    function closeTip() {
        tappedOpen = false
        helpTooltip.shown = false
        autoHideTimer.stop()
    }

    function openTip() {
        helpTooltip.reposition()
        helpTooltip.shown = true
        autoHideTimer.interval = 2600
        autoHideTimer.restart()
    }

    function clickChip() {
        switch (lockKind) {
        case "enableAddon":
            requestHighlight("settings:camera_audio")
            return
        case "enableToggle":
            requestHighlight("settings:devices")
            return
        case "enablePath":
            requestHighlight("settings:connection")
            return
        }
        if (helpText === "")
            return
        if (helpTooltip.shown && tappedOpen) {
            closeTip()
            return
        }
        tappedOpen = true
        openTip()
    }

    implicitHeight: 22
    implicitWidth: textItem.implicitWidth + 34
    width: maxWidth > 0 ? Math.min(implicitWidth, maxWidth) : implicitWidth
    height: implicitHeight
    radius: Theme.pill(height)
    color: "transparent"
    border.width: 1
    border.color: Theme.outlineVariant
    visible: label !== ""
    // A screen reader reads what is missing and can press the chip as a click does.
    Accessible.role: Accessible.Button
    Accessible.name: shownLabel
    Accessible.description: helpText
    Accessible.onPressAction: clickChip()

    onVisibleChanged: {
        if (!visible)
            closeTip()
    }
    onEnabledChanged: {
        if (!enabled)
            closeTip()
    }
    Component.onDestruction: helpTooltip.shown = false

    Row {
        id: row

        anchors.centerIn: parent
        spacing: 5

        Icon {
            width: 13
            height: 13
            anchors.verticalCenter: parent.verticalCenter
            path: Icons.lock
            color: Theme.surfaceContentVariant
        }

        Txt {
            id: textItem

            objectName: "lockText"
            role: "caption"
            muted: true
            elide: Text.ElideRight
            width: Math.min(implicitWidth, Math.max(0, chip.width - 34))
            anchors.verticalCenter: parent.verticalCenter
            text: chip.shownLabel
        }
    }

    Timer {
        id: helpTipTimer

        interval: 220
        repeat: false
        running: lockMouse.containsMouse && chip.visible && chip.helpText !== "" && !helpTooltip.shown
        onTriggered: {
            if (lockMouse.containsMouse && chip.visible)
                chip.openTip()
        }
    }

    Timer {
        id: autoHideTimer

        interval: 2600
        repeat: false
        onTriggered: {
            chip.tappedOpen = false
            helpTooltip.shown = false
        }
    }

    // Lives in the window's top layer, hidden too, so that it is placed in window coordinates before it
    // shows and draws above everything else.
    Rectangle {
        id: helpTooltip

        property bool shown: false

        function reposition() {
            const host = parent
            if (!host || host.width <= 0 || host.height <= 0)
                return
            const w = width
            const h = height
            const below = chip.mapToItem(host, chip.width / 2, chip.height + 6)
            const above = chip.mapToItem(host, chip.width / 2, -h - 6)
            const maxX = Math.max(8, host.width - w - 8)
            x = Math.round(Math.max(8, Math.min(maxX, below.x - w / 2)))
            y = Math.round(below.y + h + 8 <= host.height ? below.y : Math.max(8, above.y))
        }

        objectName: "lockTip"
        parent: chip.Window.contentItem ? chip.Window.contentItem : chip
        z: 1000
        width: Math.min(helpTipTxt.implicitWidth + 20, 320)
        height: helpTipTxt.implicitHeight + 12
        radius: Theme.inkstone ? Theme.radiusXs : Theme.radiusSm
        color: Theme.inkstone ? Theme.surface : Theme.surfaceContainerHighest
        border.width: 1
        border.color: Theme.outlineVariant
        opacity: shown && chip.visible && chip.enabled ? 1 : 0
        visible: opacity > 0 && chip.helpText !== ""

        Behavior on opacity {
            enabled: Theme.moves(targetProperty.object)
            NumberAnimation {
                duration: Theme.fadeFast
            }
        }

        Txt {
            id: helpTipTxt

            role: "caption"
            color: Theme.surfaceContent
            wrapMode: Text.WordWrap
            elide: Text.ElideNone
            width: Math.min(implicitWidth, 300)
            anchors.centerIn: parent
            text: chip.helpText
        }

        TapHandler {
            onTapped: chip.closeTip()
        }
    }

    MouseArea {
        id: lockMouse

        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onContainsMouseChanged: {
            if (!containsMouse && !chip.tappedOpen) {
                helpTooltip.shown = false
                autoHideTimer.stop()
            }
        }
        onClicked: chip.clickChip()
    }
}
