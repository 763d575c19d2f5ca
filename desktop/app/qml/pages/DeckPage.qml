import QtQuick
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
    readonly property var pagesList: DeckController.pages.length > 0 ? DeckController.pages : [fallbackPage]
    readonly property var currentPage: pagesList.length > 0
                                       ? pagesList[Math.max(0, Math.min(currentPageIndex, pagesList.length - 1))]
                                       : fallbackPage
    readonly property var currentTiles: currentPage && currentPage.tiles ? currentPage.tiles : []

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

            DeckHeaderCard {
                width: column.width
                deckPage: page
                onResetAsked: resetConfirmSheet.open()
            }

            DeckPageBar {
                width: column.width
                deckPage: page
                onNewPageAsked: pageNameSheet.openFor(true, qsTr("Page %1").arg(page.pagesList.length + 1))
                onRenameAsked: pageNameSheet.openFor(false, page.currentPage.name)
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
                    DeckTileCell {
                        deckPage: page
                        grid: tileGrid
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
        opacity: Guide.highlightTarget === "deck:main" ? 1 : 0
        visible: opacity > 0
        Behavior on opacity {
            enabled: Theme.moves(targetProperty.object)
            NumberAnimation { duration: Theme.fadeFast }
        }
    }

    DeckTileSheet {
        id: tileSheet
        deckPage: page
        onBrowseRequested: appFilePicker.open()
    }

    Picker {
        id: appFilePicker
        title: qsTr("Choose an application or shortcut")
        nameFilters: Qt.platform.os === "linux"
                     ? [qsTr("Applications and launchers (*.desktop *.AppImage *)"), qsTr("All files (*)")]
                     : [qsTr("Applications and shortcuts (*.exe *.lnk)")]
        onPicked: urls => tileSheet.applicationChosen(DeckController.urlToLocalPath(String(urls[0])))
    }

    DeckPageNameSheet {
        id: pageNameSheet
        deckPage: page
    }

    DeckResetSheet {
        id: resetConfirmSheet
        deckPage: page
    }
}
