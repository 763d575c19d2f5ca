import QtQuick
import app.vellumtide

// A 0 to 100 level of one phone setting (media volume, screen brightness). It sends the level itself through
// `sink.setPhoneToggle`, at most one level every 100 ms while the user drags and the final one on release,
// and keeps showing the user's level for 400 ms after the last change before it follows the phone again.
Column {
    id: slider

    property string deviceId
    property string toggleId
    property string title
    property string iconPath
    property int phoneValue: 0
    property var feature: ({})
    property var sink: Devices
    readonly property bool available: feature !== null && typeof feature === "object" && feature.state === "available"
    property int dragValue: -1
    readonly property int shownValue: dragValue >= 0 ? dragValue : Math.min(Math.max(phoneValue, 0), 100)

    function send(level) {
        if (sink && typeof sink.setPhoneToggle === "function")
            sink.setPhoneToggle(deviceId, toggleId, String(level))
    }
    // The level under the pointer, x measured from the left of the pressable area (4 px wider each side).
    function levelAt(x) {
        const w = bar.width > 0 ? bar.width : 1
        return Math.floor(Math.min(Math.max((x - 4) / w, 0), 1) * 100 + 0.5)
    }
    // A level set by key or accessibility action: shown and sent at once, held for the settle time.
    function setByUser(level) {
        if (!available)
            return
        sendDebounce.stop()
        dragValue = Math.min(Math.max(level, 0), 100)
        send(dragValue)
        settle.restart()
    }

    spacing: 4

    Timer {
        id: sendDebounce
        interval: 100
        onTriggered: if (slider.dragValue >= 0) slider.send(slider.dragValue)
    }
    Timer {
        id: settle
        interval: 400
        onTriggered: slider.dragValue = -1
    }

    Item {
        width: slider.width
        height: 20
        Row {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                width: 15
                height: 15
                path: slider.iconPath
                color: slider.available ? Theme.surfaceContent : Theme.surfaceContentVariant
            }
            Txt {
                anchors.verticalCenter: parent.verticalCenter
                role: "bodySmall"
                muted: !slider.available
                text: slider.title
            }
        }
        Txt {
            objectName: "levelText"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            role: "caption"
            muted: true
            text: qsTr("%1%").arg(slider.shownValue)
        }
    }

    Item {
        id: bar
        objectName: "levelBar"
        width: slider.width
        height: 18
        activeFocusOnTab: slider.available
        Accessible.role: Accessible.Slider
        Accessible.name: slider.title
        Accessible.description: qsTr("%1%").arg(slider.shownValue)
        Accessible.onPressAction: slider.setByUser(slider.shownValue >= 80 ? 25 : Math.min(100, slider.shownValue + 20))
        Keys.onPressed: event => {
            if (event.key === Qt.Key_Right || event.key === Qt.Key_Up) {
                event.accepted = true
                slider.setByUser(slider.shownValue + 5)
            } else if (event.key === Qt.Key_Left || event.key === Qt.Key_Down) {
                event.accepted = true
                slider.setByUser(slider.shownValue - 5)
            }
        }

        Rectangle {
            id: track
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width
            height: 6
            radius: 3
            opacity: slider.available ? 1 : 0.45
            color: Theme.surfaceContainerHighest
            border.width: Theme.inkstone ? 1 : 0
            border.color: Theme.outlineVariant
            Rectangle {
                id: fillBar
                width: track.width * slider.shownValue / 100
                height: parent.height
                radius: 3
                color: !slider.available ? Theme.surfaceContentVariant : (Theme.inkstone ? Theme.surfaceContent : Theme.primary)
                Behavior on width { enabled: !area.pressed && !Theme.reduceMotion; NumberAnimation { duration: 120 } }
            }
        }
        Rectangle {
            visible: slider.available
            width: 14
            height: 14
            radius: 7
            anchors.verticalCenter: parent.verticalCenter
            x: Math.min(Math.max(fillBar.width - 7, 0), bar.width - 14)
            color: fillBar.color
        }
        MouseArea {
            id: area
            objectName: "levelArea"
            x: -4
            y: -4
            width: bar.width + 8
            height: bar.height + 8
            enabled: slider.available
            cursorShape: slider.available ? Qt.PointingHandCursor : Qt.ArrowCursor
            onPressed: mouse => {
                settle.stop()
                slider.dragValue = slider.levelAt(mouse.x)
                if (!sendDebounce.running)
                    sendDebounce.start()
            }
            onPositionChanged: mouse => {
                if (!pressed)
                    return
                slider.dragValue = slider.levelAt(mouse.x)
                if (!sendDebounce.running)
                    sendDebounce.start()
            }
            onReleased: mouse => {
                sendDebounce.stop()
                slider.dragValue = slider.levelAt(mouse.x)
                slider.send(slider.dragValue)
                settle.restart()
            }
            onCanceled: {
                sendDebounce.stop()
                slider.dragValue = -1
            }
        }
    }
}
