import QtQuick
import app.vellumtide

// One tile of the deck page in the editor's grid: its badge, live state and test button; dragged to reorder,
// clicked to edit.
Item {
    id: cell

    required property Item deckPage
    required property Grid grid
    required property var modelData
    required property int index
    readonly property bool highlighted: deckPage.isTileHighlighted(modelData.kind)
    readonly property bool dragged: deckPage.draggedTileIndex === index
    width: cell.grid.cellWidth
    height: 112
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: modelData.label
    Accessible.onPressAction: deckPage.openEditTile(modelData)
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            event.accepted = true
            deckPage.openEditTile(cell.modelData)
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: Theme.radiusMd
        color: Theme.inkstone ? (tileMouse.containsMouse ? Theme.surfaceContainer : "transparent")
                              : (tileMouse.containsMouse ? Theme.surfaceContainerHigh : Theme.tileColor)
        border.width: cell.dragged || Theme.focusVisible(cell) ? 2 : (Theme.inkstone ? 1 : 0)
        border.color: cell.dragged || Theme.focusVisible(cell) ? Theme.primary
                      : (cell.highlighted ? Theme.surfaceContent : Theme.outlineVariant)
        scale: cell.dragged ? Theme.pressScale : 1
        Behavior on scale {
            enabled: Theme.moves(targetProperty.object)
            NumberAnimation { duration: Theme.fadeFast }
        }
        Behavior on color {
            enabled: Theme.moves(targetProperty.object)
            ColorAnimation { duration: Theme.fadeFast }
        }

        Item {
            id: topRow
            x: 14
            y: 14
            width: parent.width - 28
            height: 34
            Rectangle {
                id: badge
                width: 34
                height: 34
                radius: Theme.radiusSm
                color: cell.highlighted ? Theme.primaryContainer
                       : (Theme.inkstone ? Theme.surfaceContainerHigh : Theme.secondaryContainer)
                Icon {
                    anchors.centerIn: parent
                    width: 18
                    height: 18
                    path: deckPage.iconPathFor(cell.modelData.icon, cell.modelData.kind)
                    color: cell.highlighted ? Theme.primaryContainerContent
                           : (Theme.inkstone ? Theme.surfaceContent : Theme.secondaryContainerContent)
                }
            }
            Rectangle {
                anchors.left: badge.right
                anchors.leftMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                visible: cell.modelData.status !== undefined && cell.modelData.status !== ""
                height: 22
                width: statusText.implicitWidth + 12
                radius: 11
                color: cell.highlighted ? Theme.primaryContainer : Theme.surfaceContainerHigh
                Txt {
                    id: statusText
                    anchors.centerIn: parent
                    role: "code"
                    size: 11
                    color: cell.highlighted ? Theme.primaryContainerContent : Theme.surfaceContentVariant
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    text: cell.modelData.status || ""
                }
            }
            Rectangle {
                id: testButton
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: 28
                height: 28
                radius: 14
                activeFocusOnTab: true
                color: testMouse.containsMouse ? Theme.surfaceContainerHighest : "transparent"
                border.width: Theme.focusVisible(testButton) ? 2 : 0
                border.color: Theme.primary
                opacity: tileMouse.containsMouse || testMouse.containsMouse || testButton.activeFocus ? 1 : 0.55
                Accessible.role: Accessible.Button
                Accessible.name: testButton.ran ? qsTr("Ran %1").arg(cell.modelData.label)
                                                : qsTr("Test %1").arg(cell.modelData.label)
                Accessible.onPressAction: DeckController.testTile(cell.modelData.id)
                Keys.onPressed: event => {
                    if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                        event.accepted = true
                        DeckController.testTile(cell.modelData.id)
                    }
                }
                // Shown a moment after a test run went through.
                property bool ran: false
                Timer {
                    id: ranTimer
                    interval: 4000
                    onTriggered: testButton.ran = false
                }
                Connections {
                    target: DeckController
                    function onTileTested(tileId) {
                        if (tileId !== cell.modelData.id)
                            return
                        testButton.ran = true
                        ranTimer.restart()
                    }
                }
                Icon {
                    anchors.centerIn: parent
                    width: 14
                    height: 14
                    path: testButton.ran ? Icons.check : Icons.play
                    color: testButton.ran ? Theme.primary : Theme.surfaceContentVariant
                }
                Txt {
                    objectName: "deckTileRan"
                    anchors.right: parent.left
                    anchors.rightMargin: 4
                    anchors.verticalCenter: parent.verticalCenter
                    visible: testButton.ran
                    role: "caption"
                    color: Theme.primary
                    text: qsTr("Ran %1").arg(cell.modelData.label)
                }
                MouseArea {
                    id: testMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: DeckController.testTile(cell.modelData.id)
                }
            }
        }
        Column {
            x: 14
            width: parent.width - 28
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 14
            spacing: 2
            Txt {
                width: parent.width
                role: "body"
                weight: Font.DemiBold
                color: Theme.surfaceContent
                elide: Text.ElideRight
                text: cell.modelData.label
            }
            Txt {
                width: parent.width
                visible: text !== ""
                role: "bodySmall"
                size: 11
                muted: true
                elide: Text.ElideRight
                text: cell.modelData.subtitle || ""
            }
        }
    }

    // Drags and clicks: everything but the test button's strip on the right.
    MouseArea {
        id: tileMouse
        anchors.fill: parent
        anchors.rightMargin: 36
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton
        cursorShape: Qt.PointingHandCursor
        property point pressAt
        property bool dragging: false
        onPressed: mouse => {
            pressAt = Qt.point(mouse.x, mouse.y)
            dragging = false
        }
        onPositionChanged: mouse => {
            if (!pressed)
                return
            if (!dragging) {
                const dx = mouse.x - pressAt.x
                const dy = mouse.y - pressAt.y
                if (dx * dx + dy * dy <= 64)
                    return
                dragging = true
                deckPage.draggedTileIndex = cell.index
            }
            const p = mapToItem(cell.grid, mouse.x, mouse.y)
            const col = Math.floor(p.x / (cell.grid.cellWidth + 12))
            const row = Math.floor(p.y / (112 + 12))
            if (col < 0 || col >= cell.grid.columns || row < 0)
                return
            const target = row * cell.grid.columns + col
            if (target < deckPage.currentTiles.length && target !== deckPage.draggedTileIndex) {
                const from = deckPage.draggedTileIndex
                deckPage.draggedTileIndex = target
                DeckController.moveTile(deckPage.currentPage.id, from, target)
            }
        }
        onReleased: {
            const wasDragging = dragging
            dragging = false
            deckPage.draggedTileIndex = -1
            if (!wasDragging)
                deckPage.openEditTile(cell.modelData)
        }
        onCanceled: {
            dragging = false
            deckPage.draggedTileIndex = -1
        }
    }
}
