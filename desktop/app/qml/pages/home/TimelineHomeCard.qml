import QtQuick
import app.vellumtide

// The home page's short list of the newest activity across every paired phone; each row and "View all" open
// the timeline page, which offers the actions.
Card {
    id: timelineHomeCard

    signal timelineRequested()

    readonly property var previewItems: TimelineModel.timelinePreview

    function iconFor(kind) {
        switch (kind) {
        case "file": return Icons.folder
        case "clip": return Icons.clipboard
        case "link": return Icons.globe
        case "photo": return Icons.photo
        case "recording": return Icons.mic
        }
        return Icons.mirror
    }

    objectName: "timelineHomeCard"

    Column {
        width: parent.width
        spacing: 8

        Item {
            width: parent.width
            height: 24

            Txt {
                anchors.verticalCenter: parent.verticalCenter
                role: "label"
                muted: true
                text: qsTr("Timeline")
            }
            Button {
                objectName: "timelineViewAll"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                variant: "text"
                size: "sm"
                text: qsTr("View all")
                onClicked: timelineHomeCard.timelineRequested()
            }
        }
        Txt {
            width: parent.width
            visible: timelineHomeCard.previewItems.length === 0
            role: "bodySmall"
            muted: true
            wrapMode: Text.WordWrap
            text: qsTr("No recent activity")
        }
        Repeater {
            model: timelineHomeCard.previewItems
            delegate: Item {
                id: previewRow

                required property var modelData

                width: parent.width
                height: 36
                activeFocusOnTab: true
                Accessible.role: Accessible.Button
                Accessible.name: modelData.title || ""
                Accessible.description: modelData.subtitle || ""
                Accessible.onPressAction: timelineHomeCard.timelineRequested()
                Keys.onPressed: event => {
                    if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                        event.accepted = true
                        timelineHomeCard.timelineRequested()
                    }
                }

                Rectangle {
                    anchors.fill: parent
                    anchors.margins: -4
                    radius: Theme.radiusSm
                    color: hover.containsMouse ? Theme.surfaceContainerHigh : "transparent"
                    border.width: Theme.focusVisible(previewRow) ? 2 : 0
                    border.color: Theme.primary
                }
                Icon {
                    id: kindIcon
                    anchors.verticalCenter: parent.verticalCenter
                    width: 16
                    height: 16
                    path: timelineHomeCard.iconFor(previewRow.modelData.kind)
                    color: Theme.primary
                }
                Column {
                    anchors.left: kindIcon.right
                    anchors.leftMargin: 10
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 1
                    Txt {
                        width: parent.width
                        role: "bodySmall"
                        weight: 600
                        elide: Text.ElideRight
                        text: previewRow.modelData.title || ""
                    }
                    Txt {
                        width: parent.width
                        role: "caption"
                        muted: true
                        elide: Text.ElideRight
                        text: previewRow.modelData.subtitle || ""
                    }
                }
                MouseArea {
                    id: hover
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: timelineHomeCard.timelineRequested()
                }
            }
        }
    }
}
