import QtQuick
import app.vellumtide

// The first line of a notification row: a live update's pill, a group's count, the meta text (app, sub-text,
// age) and, at the right, a live update's readout.
Item {
    id: line

    property bool live: false
    property string badgeText: ""
    property bool showCount: false
    property int count: 0
    property string metaText: ""
    property string rightLabel: ""

    height: Math.max(metaRow.implicitHeight, liveReadout.visible ? liveReadout.implicitHeight : 0)

    Row {
        id: metaRow
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
        // The pill and the badge are built only for the rows that show them.
        Loader {
            id: livePill
            active: line.live
            visible: active
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: Rectangle {
                objectName: "livePill"
                height: 18
                width: pillRow.implicitWidth + 12
                radius: Theme.inkstone ? Theme.radiusSm : 9
                color: Theme.inkstone ? "transparent" : Theme.primaryContainer
                border.width: Theme.inkstone ? 1 : 0
                border.color: Theme.primary
                Row {
                    id: pillRow
                    anchors.centerIn: parent
                    spacing: 4
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 5
                        height: 5
                        radius: 2.5
                        color: Theme.inkstone ? Theme.primary : Theme.primaryContainerContent
                    }
                    Txt {
                        anchors.verticalCenter: parent.verticalCenter
                        role: "mono"
                        size: 10
                        weight: 700
                        color: Theme.inkstone ? Theme.primary : Theme.primaryContainerContent
                        text: line.badgeText
                    }
                }
            }
        }
        Loader {
            id: countBadge
            active: line.showCount
            visible: active
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: Rectangle {
                height: 18
                width: countText.implicitWidth + 12
                radius: Theme.inkstone ? Theme.radiusSm : 9
                color: Theme.inkstone ? "transparent" : Theme.surfaceContainerHighest
                border.width: Theme.inkstone ? 1 : 0
                border.color: Theme.outlineVariant
                Txt {
                    id: countText
                    anchors.centerIn: parent
                    role: "mono"
                    size: 10
                    weight: 600
                    color: Theme.surfaceContentVariant
                    text: String(line.count)
                }
            }
        }
        Txt {
            id: meta
            objectName: "notificationMeta"
            anchors.verticalCenter: parent.verticalCenter
            role: "caption"
            muted: true
            width: Math.max(40, line.width - (livePill.visible ? livePill.width + 6 : 0)
                                - (countBadge.visible ? countBadge.width + 6 : 0)
                                - (liveReadout.visible ? liveReadout.width + 8 : 0))
            text: line.metaText
        }
    }
    Txt {
        id: liveReadout
        objectName: "liveReadout"
        visible: line.rightLabel !== ""
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        role: "mono"
        size: 11
        weight: 600
        color: Theme.primary
        elide: Text.ElideNone
        text: line.rightLabel
    }
}
