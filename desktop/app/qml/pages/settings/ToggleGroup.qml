import QtQuick
import app.vellumtide

// One group of a phone's feature permissions: its title over a box that lays the toggles out two to a
// line when there is room, one to a line when there is not.
Column {
    id: group

    property Item page
    property string deviceId
    property string title
    property var groupItems: []

    spacing: 6
    visible: groupItems.length > 0

    Txt {
        role: "label"
        muted: true
        text: group.title
    }

    Rectangle {
        width: group.width
        height: groupInnerCol.height + 8
        radius: Theme.radiusMd
        color: Theme.surfaceContainerLow
        border.width: 1
        border.color: Theme.outlineVariant

        Column {
            id: groupInnerCol

            readonly property bool splitCols: width >= 440
            readonly property int n: group.groupItems.length

            objectName: "groupInnerCol"
            x: 14
            y: 4
            width: parent.width - 28

            Repeater {
                model: groupInnerCol.splitCols ? Math.ceil(groupInnerCol.n / 2) : groupInnerCol.n

                delegate: Column {
                    id: line

                    required property int index
                    readonly property int leftIdx: groupInnerCol.splitCols ? 2 * index : index
                    readonly property int rightIdx: groupInnerCol.splitCols ? 2 * index + 1 : -1
                    readonly property var leftItem: leftIdx < groupInnerCol.n ? group.groupItems[leftIdx] : null
                    readonly property var rightItem: rightIdx >= 0 && rightIdx < groupInnerCol.n ? group.groupItems[rightIdx] : null
                    readonly property bool hasRight: rightItem !== null
                    readonly property real colWidth: groupInnerCol.splitCols && hasRight
                                                     ? Math.floor((groupInnerCol.width - 33) / 2) : groupInnerCol.width

                    width: groupInnerCol.width

                    Divider {
                        width: parent.width
                        visible: line.index > 0
                    }

                    Item {
                        width: parent.width
                        height: line.hasRight ? Math.max(leftRow.implicitHeight, rightRow.implicitHeight)
                                              : leftRow.implicitHeight

                        FeatureToggleRow {
                            id: leftRow
                            page: group.page
                            deviceId: group.deviceId
                            record: line.leftItem
                            visible: line.leftItem !== null
                            x: 0
                            width: line.colWidth
                            y: Math.round((parent.height - height) / 2)
                        }

                        Rectangle {
                            visible: line.hasRight
                            x: Math.floor(parent.width / 2)
                            y: 8
                            width: 1
                            height: Math.max(24, parent.height - 16)
                            color: Theme.outlineVariant
                        }

                        FeatureToggleRow {
                            id: rightRow
                            page: group.page
                            deviceId: group.deviceId
                            record: line.rightItem
                            visible: line.hasRight
                            x: parent.width - width
                            width: line.colWidth
                            y: Math.round((parent.height - height) / 2)
                        }
                    }
                }
            }
        }
    }
}
