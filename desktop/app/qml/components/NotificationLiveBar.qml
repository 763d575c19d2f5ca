import QtQuick
import app.vellumtide

// A live update's progress bar: one track, or the phone's coloured segments, with its milestone points.
Item {
    id: bar

    property bool live: false
    property int progress: 0
    property int max: 0
    property bool indeterminate: false
    property var segments: []
    property var points: []

    readonly property color trackColor: Theme.alpha(Theme.surfaceContent, Theme.dark ? 0.16 : 0.12)

    // How much of segment `index` is filled: the progress counted along the segments' lengths.
    function fillFraction(index) {
        if (!live || segments.length === 0) return 0
        let start = 0
        for (let i = 0; i < index; ++i) start += segments[i].length > 0 ? segments[i].length : 0
        const seg = segments[index]
        const len = Math.max(1, seg !== undefined && seg.length > 0 ? seg.length : 1)
        return Math.max(0, Math.min(1, (progress - start) / len))
    }

    objectName: "notificationProgress"
    height: 12

    Rectangle {
        id: smoothTrack
        visible: bar.segments.length === 0
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        height: 6
        radius: 3
        color: bar.trackColor
        Rectangle {
            objectName: "liveFill"
            height: parent.height
            radius: 3
            color: Theme.primary
            x: bar.live && bar.indeterminate ? Math.round(smoothTrack.width * 0.15) : 0
            width: {
                if (!bar.live) return 0
                if (bar.indeterminate) return Math.max(24, Math.round(smoothTrack.width * 0.35))
                const ratio = Math.max(0, Math.min(1, bar.progress / Math.max(1, bar.max)))
                return ratio > 0 ? Math.max(6, Math.round(smoothTrack.width * ratio)) : 0
            }
            Behavior on width {
                enabled: Theme.moves(targetProperty.object)
                NumberAnimation { duration: 180; easing.type: Easing.OutCubic }
            }
        }
    }
    Row {
        id: segRow
        visible: bar.segments.length > 0
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        height: 6
        spacing: 3
        readonly property real totalLen: Math.max(1, bar.segments.reduce(
                                                       (a, s) => a + Math.max(1, s.length > 0 ? s.length : 1), 0))
        readonly property real availW: Math.max(10, width - 3 * Math.max(0, bar.segments.length - 1))
        Repeater {
            model: bar.segments
            delegate: Rectangle {
                required property var modelData
                required property int index
                width: Math.max(6, Math.floor(segRow.availW * Math.max(1, modelData.length > 0 ? modelData.length : 1)
                                              / segRow.totalLen))
                height: 6
                radius: 3
                color: bar.trackColor
                Rectangle {
                    height: parent.height
                    radius: 3
                    color: modelData.color ? modelData.color : Theme.primary
                    width: Math.round(parent.width * bar.fillFraction(index))
                    Behavior on width {
                        enabled: Theme.moves(targetProperty.object)
                        NumberAnimation { duration: 180; easing.type: Easing.OutCubic }
                    }
                }
            }
        }
    }
    Repeater {
        model: bar.points
        delegate: Rectangle {
            required property var modelData
            readonly property int position: modelData.position > 0 ? modelData.position : 0
            readonly property real posRatio: Math.max(0, Math.min(1, position / Math.max(1, bar.max)))
            readonly property bool reached: bar.live && bar.progress >= position
            readonly property color tint: modelData.color ? modelData.color : Theme.primary
            width: 8
            height: 8
            radius: 4
            anchors.verticalCenter: parent.verticalCenter
            x: Math.round((bar.width - 8) * posRatio)
            color: reached ? tint : Theme.surfaceContainerHighest
            border.width: 1.5
            border.color: tint
        }
    }
}
