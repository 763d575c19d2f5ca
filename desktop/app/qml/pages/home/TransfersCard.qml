import QtQuick
import app.vellumtide

// "Transfers": the file transfers in both directions, running and finished, one `TransferItem` each.
// Hidden while there are none.
Card {
    id: card

    property var list: TransferList
    // The window is being resized: rows hold their animations still.
    property bool resizing: false
    signal timelineRequested()

    objectName: "transfersCard"
    readonly property bool showing: list.count > 0
    visible: showing

    // The rows are made while there are transfers.
    Loader {
        width: parent.width
        active: card.showing
        sourceComponent: Column {
            width: parent.width
            spacing: 4
            // A moved row slides to its place and a new one fades in.
            move: Transition {
                enabled: !Theme.reduceMotion && !card.resizing
                NumberAnimation { property: "y"; duration: 220; easing.type: Easing.OutCubic }
                // A row moved while it still fades in would keep the opacity it had reached: it ends whole.
                NumberAnimation { property: "opacity"; to: 1; duration: 220; easing.type: Easing.OutCubic }
            }
            add: Transition {
                enabled: !Theme.reduceMotion && !card.resizing
                NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 200; easing.type: Easing.OutCubic }
            }

            Item {
                width: parent.width
                height: Math.max(header.implicitHeight, buttons.implicitHeight)
                Txt {
                    id: header
                    anchors.verticalCenter: parent.verticalCenter
                    role: "label"
                    muted: true
                    text: qsTr("Transfers")
                }
                Row {
                    id: buttons
                    anchors.right: parent.right
                    spacing: 6
                    Button {
                        text: qsTr("Timeline")
                        variant: "text"
                        size: "sm"
                        onClicked: card.timelineRequested()
                    }
                    Button {
                        objectName: "clearFinishedTransfers"
                        visible: card.list.count > card.list.active
                        text: qsTr("Clear finished")
                        variant: "text"
                        size: "sm"
                        onClicked: card.list.clearFinished()
                    }
                }
            }
            Repeater {
                model: card.list.count > 0 ? card.list : null
                delegate: TransferItem {
                    width: card.width - 2 * card.padding
                    list: card.list
                }
            }
        }
    }
}
