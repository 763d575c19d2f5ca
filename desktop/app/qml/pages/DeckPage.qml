import QtQuick
import QtQuick.Dialogs
import app.vellumtide

// The deck editor: this PC's pages of one-tap tiles as a phone shows them, with the live speaker, microphone
// and media state on the tiles that control them. Pages are switched, added, renamed and deleted; tiles are
// dragged to reorder, clicked to edit and tested here. Every change goes through DeckController, which saves
// deck.json and hands the new layout to phones.
Item {
    id: page
    objectName: "deckPage"

    property bool active: false
    property int currentPageIndex: 0
    property int draggedTileIndex: -1

    visible: active

    readonly property var fallbackPage: ({ id: "main", name: qsTr("Main"), tiles: [] })
    readonly property var pagesList: {
        try {
            const parsed = JSON.parse(DeckController.pagesJson)
            if (Array.isArray(parsed) && parsed.length > 0)
                return parsed
        } catch (e) {
        }
        return [fallbackPage]
    }
    readonly property var currentPage: pagesList.length > 0
                                       ? pagesList[Math.max(0, Math.min(currentPageIndex, pagesList.length - 1))]
                                       : fallbackPage
    readonly property var currentTiles: currentPage && Array.isArray(currentPage.tiles) ? currentPage.tiles : []

    onPagesListChanged: {
        if (currentPageIndex >= pagesList.length)
            currentPageIndex = Math.max(0, pagesList.length - 1)
    }
    onActiveChanged: DeckController.setPageActive(active)
    Component.onCompleted: {
        if (active)
            DeckController.setPageActive(true)
    }
    Component.onDestruction: DeckController.setPageActive(false)

    function isTileHighlighted(kind) {
        return (kind === "media_play_pause" && DeckController.playing)
            || (kind === "volume_mute" && DeckController.muted)
            || (kind === "mic_mute" && DeckController.micState === 1)
    }

    readonly property var iconTable: ({
        "play": Icons.play, "pause": Icons.pause,
        "skip_next": Icons.skipNext, "next": Icons.skipNext,
        "skip_previous": Icons.skipPrevious, "prev": Icons.skipPrevious,
        "volume_up": Icons.volumeUp, "volume_down": Icons.volumeDown,
        "volume_off": Icons.soundOff, "volume_mute": Icons.soundOff,
        "mic": Icons.mic, "mic_off": Icons.micOff, "lock": Icons.lock, "desktop": Icons.desktop,
        "switch_window": Icons.window, "window": Icons.window,
        "screenshot": Icons.camera, "camera": Icons.camera,
        "shortcut": Icons.keyboard, "keyboard": Icons.keyboard,
        "globe": Icons.globe, "text": Icons.text, "app": Icons.apps, "terminal": Icons.terminal,
        "sparkle": Icons.bolt, "bolt": Icons.bolt, "star": Icons.star, "music": Icons.music,
        "folder": Icons.folder, "video": Icons.video, "bell": Icons.bell
    })
    function iconPathFor(name, kind) {
        if (kind === "media_play_pause" && DeckController.playing)
            return Icons.pause
        if (kind === "mic_mute" && DeckController.micState === 1)
            return Icons.micOff
        if ((kind === "volume_mute" || kind === "volume_up" || kind === "volume_down") && DeckController.muted)
            return Icons.soundOff
        return iconTable[name] !== undefined ? iconTable[name] : Icons.deck
    }

    function openAddTile() {
        tileSheet.tileId = ""
        tileSheet.actionKind = "shortcut"
        tileSheet.tileLabel = DeckController.defaultLabelFor("shortcut")
        tileSheet.tileIcon = DeckController.defaultIconFor("shortcut")
        tileSheet.tileColor = DeckController.defaultColorFor("shortcut")
        tileSheet.labelCustomized = false
        tileSheet.paramValue = "c"
        tileSheet.modCtrl = true
        tileSheet.modAlt = false
        tileSheet.modShift = false
        tileSheet.modWin = false
        tileSheet.errorText = ""
        tileSheet.open()
    }
    function openEditTile(tile) {
        tileSheet.tileId = tile.id
        tileSheet.actionKind = tile.kind
        tileSheet.tileLabel = tile.label
        tileSheet.tileIcon = tile.icon
        tileSheet.tileColor = tile.color
        tileSheet.labelCustomized = true
        tileSheet.paramValue = tile.param !== undefined ? String(tile.param) : ""
        tileSheet.modCtrl = tile.ctrl === true
        tileSheet.modAlt = tile.alt === true
        tileSheet.modShift = tile.shift === true
        tileSheet.modWin = tile.win === true
        tileSheet.errorText = ""
        tileSheet.open()
    }

    Flickable {
        id: flick
        anchors.fill: parent
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        contentWidth: width
        contentHeight: column.height + 2 * Theme.contentPadding

        Column {
            id: column
            width: Math.min(960, page.width - 2 * Theme.contentPadding)
            x: Math.max(Theme.contentPadding, (page.width - width) / 2)
            y: Theme.contentPadding
            spacing: Theme.gutter

            // Header: the title, reset and add, and the live PC state.
            Card {
                width: column.width
                Column {
                    width: parent.width
                    spacing: 14
                    Item {
                        width: parent.width
                        height: Math.max(titleColumn.height, headerButtons.height)
                        Column {
                            id: titleColumn
                            anchors.left: parent.left
                            anchors.right: headerButtons.left
                            anchors.rightMargin: 12
                            spacing: 4
                            Txt { role: "title"; text: qsTr("Control Deck") }
                            Txt {
                                width: parent.width
                                role: "bodySmall"
                                muted: true
                                wrapMode: Text.WordWrap
                                text: qsTr("Drag to reorder · click to edit.")
                            }
                        }
                        Row {
                            id: headerButtons
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 8
                            Button {
                                objectName: "deckReset"
                                text: qsTr("Reset defaults")
                                variant: "outline"
                                size: "sm"
                                iconPath: Icons.refresh
                                onClicked: resetConfirmSheet.open()
                            }
                            Button {
                                objectName: "deckAddTile"
                                text: qsTr("Add tile")
                                variant: "fill"
                                size: "sm"
                                iconPath: Icons.plus
                                onClicked: page.openAddTile()
                            }
                        }
                    }
                    Divider { width: parent.width }
                    Flow {
                        width: parent.width
                        spacing: 16
                        Repeater {
                            model: [
                                { icon: DeckController.muted ? Icons.soundOff : Icons.speaker,
                                  text: DeckController.muted ? qsTr("Speaker muted (%1%)").arg(DeckController.volume)
                                                             : qsTr("Speaker %1%").arg(DeckController.volume) },
                                { icon: DeckController.micState === 1 ? Icons.micOff : Icons.mic,
                                  text: DeckController.micState === 1 ? qsTr("Mic muted")
                                        : DeckController.micState === 0 ? qsTr("Mic live") : qsTr("No mic") },
                                { icon: DeckController.playing ? Icons.play : Icons.pause,
                                  text: DeckController.playing ? qsTr("Media playing") : qsTr("Media paused") }
                            ]
                            Row {
                                required property var modelData
                                spacing: 6
                                Icon {
                                    width: 15
                                    height: 15
                                    anchors.verticalCenter: parent.verticalCenter
                                    path: modelData.icon
                                    color: Theme.surfaceContentVariant
                                }
                                Txt { role: "bodySmall"; muted: true; text: modelData.text }
                            }
                        }
                    }
                }
            }

            // Page bar: one chip per deck page, then new, rename and delete.
            Item {
                width: column.width
                height: 38
                Row {
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    Repeater {
                        model: page.pagesList
                        Chip {
                            required property var modelData
                            required property int index
                            anchors.verticalCenter: parent.verticalCenter
                            interactive: true
                            text: qsTr("%1 (%2)").arg(modelData.name).arg(Array.isArray(modelData.tiles) ? modelData.tiles.length : 0)
                            selected: index === page.currentPageIndex
                            onClicked: page.currentPageIndex = index
                        }
                    }
                    Button {
                        objectName: "deckNewPage"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: page.pagesList.length < 8
                        text: qsTr("New page")
                        variant: "tonal"
                        size: "sm"
                        iconPath: Icons.plus
                        onClicked: {
                            pageNameSheet.isNew = true
                            pageNameInput.text = qsTr("Page %1").arg(page.pagesList.length + 1)
                            pageNameSheet.open()
                        }
                    }
                }
                Row {
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    Button {
                        objectName: "deckRenamePage"
                        text: qsTr("Rename page")
                        variant: "text"
                        size: "sm"
                        iconPath: Icons.edit
                        onClicked: {
                            pageNameSheet.isNew = false
                            pageNameInput.text = page.currentPage.name
                            pageNameSheet.open()
                        }
                    }
                    Button {
                        objectName: "deckDeletePage"
                        visible: page.pagesList.length > 1
                        text: qsTr("Delete page")
                        variant: "text"
                        size: "sm"
                        iconPath: Icons.trash
                        onClicked: DeckController.removePage(page.currentPage.id)
                    }
                }
            }

            // The current page's tiles, then the add-tile card.
            Grid {
                id: tileGrid
                objectName: "deckTileGrid"
                width: column.width
                columns: width >= 760 ? 4 : 3
                columnSpacing: 12
                rowSpacing: 12
                readonly property real cellWidth: (width - 12 * (columns - 1)) / columns

                Repeater {
                    model: page.currentTiles
                    Item {
                        id: cell
                        required property var modelData
                        required property int index
                        readonly property bool highlighted: page.isTileHighlighted(modelData.kind)
                        readonly property bool dragged: page.draggedTileIndex === index
                        width: tileGrid.cellWidth
                        height: 112
                        activeFocusOnTab: true
                        Accessible.role: Accessible.Button
                        Accessible.name: modelData.label
                        Accessible.onPressAction: page.openEditTile(modelData)
                        Keys.onPressed: event => {
                            if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                                event.accepted = true
                                page.openEditTile(cell.modelData)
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
                                enabled: !Theme.reduceMotion
                                NumberAnimation { duration: Theme.fadeFast }
                            }
                            Behavior on color {
                                enabled: !Theme.reduceMotion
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
                                        path: page.iconPathFor(cell.modelData.icon, cell.modelData.kind)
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
                                    page.draggedTileIndex = cell.index
                                }
                                const p = mapToItem(tileGrid, mouse.x, mouse.y)
                                const col = Math.floor(p.x / (tileGrid.cellWidth + 12))
                                const row = Math.floor(p.y / (112 + 12))
                                if (col < 0 || col >= tileGrid.columns || row < 0)
                                    return
                                const target = row * tileGrid.columns + col
                                if (target < page.currentTiles.length && target !== page.draggedTileIndex) {
                                    const from = page.draggedTileIndex
                                    page.draggedTileIndex = target
                                    DeckController.moveTile(page.currentPage.id, from, target)
                                }
                            }
                            onReleased: {
                                const wasDragging = dragging
                                dragging = false
                                page.draggedTileIndex = -1
                                if (!wasDragging)
                                    page.openEditTile(cell.modelData)
                            }
                            onCanceled: {
                                dragging = false
                                page.draggedTileIndex = -1
                            }
                        }
                    }
                }

                Rectangle {
                    id: addTileBtn
                    objectName: "addTileBtn"
                    visible: page.currentTiles.length < 24
                    width: tileGrid.cellWidth
                    height: 112
                    radius: Theme.radiusMd
                    color: addMouse.containsMouse ? Theme.surfaceContainerHigh : "transparent"
                    border.width: Theme.focusVisible(addTileBtn) ? 2 : 1
                    border.color: Theme.focusVisible(addTileBtn) ? Theme.primary : Theme.outlineVariant
                    activeFocusOnTab: true
                    Accessible.role: Accessible.Button
                    Accessible.name: qsTr("Add tile")
                    Accessible.onPressAction: page.openAddTile()
                    Keys.onPressed: event => {
                        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                            event.accepted = true
                            page.openAddTile()
                        }
                    }
                    Column {
                        anchors.centerIn: parent
                        spacing: 6
                        Icon {
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: 20
                            height: 20
                            path: Icons.plus
                            color: Theme.surfaceContentVariant
                        }
                        Txt { role: "bodySmall"; muted: true; text: qsTr("Add tile") }
                    }
                    MouseArea {
                        id: addMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: page.openAddTile()
                    }
                }
            }
        }
    }

    // Shown briefly when a search result or the palette points at the deck.
    Rectangle {
        anchors.fill: parent
        anchors.margins: 10
        radius: Theme.radiusLg
        color: "transparent"
        border.width: 2
        border.color: Theme.primary
        opacity: AppController.highlightTarget === "deck:main" ? 1 : 0
        visible: opacity > 0
        Behavior on opacity {
            enabled: !Theme.reduceMotion
            NumberAnimation { duration: Theme.fadeFast }
        }
    }

    DeckTileSheet {
        id: tileSheet
        deckPage: page
        onBrowseRequested: appFilePicker.open()
    }

    FileDialog {
        id: appFilePicker
        title: qsTr("Choose an application or shortcut")
        fileMode: FileDialog.OpenFile
        // The user's home, not the folder the program was started from.
        currentFolder: typeof AppController.homeFolderUrl === "function" ? AppController.homeFolderUrl() : ""
        nameFilters: Qt.platform.os === "linux"
                     ? [qsTr("Applications and launchers (*.desktop *.AppImage *)"), qsTr("All files (*)")]
                     : [qsTr("Applications and shortcuts (*.exe *.lnk)")]
        onAccepted: tileSheet.applicationChosen(DeckController.urlToLocalPath(selectedFile.toString()))
    }

    Sheet {
        id: pageNameSheet
        objectName: "deckPageNameSheet"
        property bool isNew: true
        cardWidth: 380

        function submitPageName() {
            const name = pageNameInput.text.trim()
            if (name === "")
                return
            if (isNew) {
                DeckController.addPage(name)
                page.currentPageIndex = page.pagesList.length - 1
            } else {
                DeckController.renamePage(page.currentPage.id, name)
            }
            close()
        }

        Column {
            width: parent.width
            spacing: 14
            Txt { role: "headline"; text: pageNameSheet.isNew ? qsTr("New page") : qsTr("Rename page") }
            Rectangle {
                width: parent.width
                height: 38
                radius: Theme.radiusSm
                color: Theme.surfaceContainerHigh
                border.width: pageNameInput.activeFocus ? 2 : 1
                border.color: pageNameInput.activeFocus ? Theme.primary : Theme.outlineVariant
                TextInput {
                    id: pageNameInput
                    objectName: "pageNameInput"
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    verticalAlignment: TextInput.AlignVCenter
                    clip: true
                    font.pixelSize: 14
                    font.family: Theme.fontUi
                    color: Theme.surfaceContent
                    selectByMouse: true
                    Accessible.role: Accessible.EditableText
                    Accessible.name: qsTr("Page name")
                    onAccepted: pageNameSheet.submitPageName()
                }
            }
            Row {
                anchors.right: parent.right
                spacing: 8
                Button { text: qsTr("Cancel"); variant: "text"; onClicked: pageNameSheet.close() }
                Button {
                    objectName: "deckPageNameSubmit"
                    text: pageNameSheet.isNew ? qsTr("Create") : qsTr("Save")
                    variant: "fill"
                    onClicked: pageNameSheet.submitPageName()
                }
            }
        }
    }

    Sheet {
        id: resetConfirmSheet
        objectName: "deckResetSheet"
        cardWidth: 400
        Column {
            width: parent.width
            spacing: 14
            Txt { role: "headline"; text: qsTr("Reset Deck to defaults?") }
            Txt {
                width: parent.width
                role: "body"
                muted: true
                wrapMode: Text.WordWrap
                text: qsTr("This replaces your custom pages and tiles with the default 11-tile Deck.")
            }
            Row {
                anchors.right: parent.right
                spacing: 8
                Button { text: qsTr("Cancel"); variant: "text"; onClicked: resetConfirmSheet.close() }
                Button {
                    objectName: "deckResetConfirm"
                    text: qsTr("Reset")
                    variant: "fill"
                    onClicked: {
                        DeckController.resetDefault()
                        page.currentPageIndex = 0
                        resetConfirmSheet.close()
                    }
                }
            }
        }
    }
}
