import QtQuick
import app.vellumtide

// The keyboard-first command overlay of the main window: a scrim over the window and a card with a search
// field, the controller's ranked rows and a footer with key hints and how long opening took. The window loads
// it only while `Commands.commandPaletteOpen` holds. The overlay ranks and filters nothing itself: every
// edit asks the controller, and running or closing is the controller's too (its change of the open flag
// removes the overlay).
Item {
    // Not `palette`: every item has a `palette` property, which would hide the id inside the rows.
    id: overlay
    objectName: "commandPalette"

    property int selectedIndex: 0
    // The controller's rows.
    readonly property var items: Commands.commandPaletteResults
    readonly property int count: items.length
    // The key that opens the palette here: the system-wide one only where this build registers it, else the
    // window's own. How long opening took goes to the log, not to the user.
    readonly property string hotkeyText: {
        const h = HotkeyPreferences["commandPaletteHotkey"]
        return AppController.featureBuilt("globalHotkeys") && typeof h === "string" && h !== "" ? h : "Ctrl+K"
    }
    readonly property string readout: hotkeyText

    function runSelected() {
        if (count === 0)
            return
        const i = Math.max(0, Math.min(selectedIndex, count - 1))
        const row = items[i]
        if (row && row.id)
            Commands.runCommandPalette(row.id)
    }

    function move(step) {
        if (count === 0)
            return
        selectedIndex = (selectedIndex + step + count) % count
        resultsList.positionViewAtIndex(selectedIndex, ListView.Contain)
    }

    // Where the pointer was last seen over the overlay. A row takes the selection only when the pointer moves
    // onto it: rows rebuilt under a pointer at rest (every keystroke rebuilds them) must not steal it, or Enter
    // would run whatever happens to lie under the mouse.
    property point pointerSeen: Qt.point(-1, -1)
    // While the card still scales in, a pointer at rest maps to a new place on every frame: nothing counts as
    // a move then, and the first place seen afterwards starts afresh.
    function pointerAt(item, x, y) {
        const p = item.mapToItem(overlay, x, y)
        const moved = !openAnim.running && pointerSeen.x >= 0 && (p.x !== pointerSeen.x || p.y !== pointerSeen.y)
        pointerSeen = openAnim.running ? Qt.point(-1, -1) : p
        return moved
    }

    function activateBadge() {
        if (searchInput.text !== "") {
            searchInput.text = ""
            searchInput.forceActiveFocus()
        } else {
            Commands.closeCommandPalette()
        }
    }

    anchors.fill: parent
    z: 150

    onItemsChanged: {
        if (selectedIndex >= items.length)
            selectedIndex = Math.max(0, items.length - 1)
    }

    Component.onCompleted: {
        if (!Theme.reduceMotion)
            openAnim.start()
        searchInput.forceActiveFocus()
        Qt.callLater(Commands.noteCommandPaletteShown)
    }

    // Escape wherever the focus is, unless a prompt sheet (drawn above the overlay) owns it: two shortcuts on
    // one key make Qt fire neither.
    Shortcut {
        sequence: "Esc"
        enabled: overlay.visible && SheetStack.revision >= 0 && SheetStack.top(overlay.Window.window) === null
        onActivated: Commands.closeCommandPalette()
    }

    ParallelAnimation {
        id: openAnim
        NumberAnimation {
            target: overlay
            property: "opacity"
            from: 0.45
            to: 1
            duration: Theme.fadeFast
            easing.type: Easing.OutCubic
        }
        NumberAnimation {
            target: card
            property: "scale"
            from: 0.97
            to: 1
            duration: Theme.fadeFast
            easing.type: Easing.OutCubic
        }
    }

    // Takes the presses, wheel turns and hover that the card did not, so nothing under the overlay reacts.
    MouseArea {
        id: blocker
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: wheel => wheel.accepted = true
        onEntered: overlay.pointerAt(blocker, mouseX, mouseY)
        onPositionChanged: mouse => overlay.pointerAt(blocker, mouse.x, mouse.y)
    }

    Rectangle {
        id: scrim
        objectName: "paletteScrim"
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, Theme.dark ? 0.52 : 0.28)

        TapHandler {
            onTapped: eventPoint => {
                const p = scrim.mapToItem(card, eventPoint.position.x, eventPoint.position.y)
                if (p.x < 0 || p.y < 0 || p.x > card.width || p.y > card.height)
                    Commands.closeCommandPalette()
            }
        }
    }

    Rectangle {
        id: card
        objectName: "paletteCard"
        anchors.horizontalCenter: parent.horizontalCenter
        y: Math.max(56, Math.round(overlay.height * 0.12))
        width: Math.min(580, overlay.width - 48)
        height: cardColumn.height
        radius: Theme.radiusLg
        color: Theme.surfaceContainerHigh
        border.width: 1
        border.color: Theme.outlineVariant
        clip: true

        Column {
            id: cardColumn
            width: card.width

            Item {
                id: searchBar
                width: parent.width
                height: 54

                Icon {
                    id: searchIcon
                    x: 18
                    anchors.verticalCenter: parent.verticalCenter
                    width: 18
                    height: 18
                    path: Icons.search
                    color: Theme.surfaceContentVariant
                }

                Item {
                    id: textArea
                    anchors.left: searchIcon.right
                    anchors.leftMargin: 12
                    anchors.right: escBadge.left
                    anchors.rightMargin: 10
                    height: parent.height

                    Txt {
                        id: placeholder
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width
                        role: "body"
                        muted: true
                        text: qsTr("Type a command, contact, or app…")
                        visible: searchInput.text === ""
                    }

                    TextInput {
                        id: searchInput
                        objectName: "paletteSearch"
                        anchors.fill: parent
                        verticalAlignment: TextInput.AlignVCenter
                        font.family: Theme.fontUi
                        font.pixelSize: 15
                        color: Theme.surfaceContent
                        selectionColor: Theme.primaryContainer
                        selectedTextColor: Theme.primaryContainerContent
                        selectByMouse: true
                        clip: true
                        focus: true
                        Accessible.name: qsTr("Command overlay search")

                        onTextChanged: {
                            overlay.selectedIndex = 0
                            Commands.searchCommandPalette(text)
                        }

                        // Escape is the field's own while it has the focus, whatever shortcut the window holds.
                        Keys.onShortcutOverride: event => event.accepted = event.key === Qt.Key_Escape
                        Keys.onPressed: event => {
                            switch (event.key) {
                            case Qt.Key_Down:
                                overlay.move(1)
                                break
                            case Qt.Key_Up:
                                overlay.move(-1)
                                break
                            case Qt.Key_Return:
                            case Qt.Key_Enter:
                                overlay.runSelected()
                                break
                            case Qt.Key_Escape:
                                Commands.closeCommandPalette()
                                break
                            default:
                                return
                            }
                            event.accepted = true
                        }
                    }
                }

                Rectangle {
                    id: escBadge
                    objectName: "paletteEscBadge"
                    anchors.right: parent.right
                    anchors.rightMargin: 16
                    anchors.verticalCenter: parent.verticalCenter
                    width: escLabel.implicitWidth + 12
                    height: 22
                    radius: Theme.radiusXs
                    color: Theme.surfaceContainerHighest
                    border.width: 1
                    border.color: Theme.outlineVariant
                    activeFocusOnTab: true
                    Accessible.role: Accessible.Button
                    Accessible.name: searchInput.text !== "" ? qsTr("Clear search") : qsTr("Close command palette")
                    Accessible.onPressAction: overlay.activateBadge()
                    Keys.onPressed: event => {
                        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                            event.accepted = true
                            overlay.activateBadge()
                        }
                    }

                    Rectangle {
                        anchors.fill: parent
                        anchors.margins: -3
                        radius: escBadge.radius + 3
                        color: "transparent"
                        border.width: 2
                        border.color: Theme.primary
                        visible: Theme.focusVisible(escBadge)
                    }

                    Txt {
                        id: escLabel
                        anchors.centerIn: parent
                        role: "caption"
                        size: 11
                        muted: true
                        text: searchInput.text !== "" ? qsTr("Clear") : qsTr("Esc")
                    }

                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: overlay.activateBadge()
                    }
                }
            }

            Divider {
                width: parent.width
            }

            Item {
                id: resultsArea
                objectName: "paletteResults"
                width: parent.width
                height: overlay.count > 0 ? Math.min(resultsList.contentHeight + 12, 360) : 72

                ListView {
                    id: resultsList
                    objectName: "paletteList"
                    anchors.fill: parent
                    anchors.margins: 6
                    spacing: 2
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    visible: overlay.count > 0
                    model: overlay.items

                    delegate: Rectangle {
                        id: row

                        required property var modelData
                        required property int index
                        readonly property bool selected: index === overlay.selectedIndex
                        readonly property string title: modelData && modelData.title ? String(modelData.title) : ""
                        readonly property string subtitle: modelData && modelData.subtitle ? String(modelData.subtitle) : ""
                        readonly property string badgeText: {
                            if (modelData && modelData.badge)
                                return String(modelData.badge)
                            return modelData && modelData.category ? String(modelData.category) : ""
                        }
                        readonly property string iconPath: {
                            const key = modelData && modelData.icon ? String(modelData.icon) : ""
                            const path = key !== "" ? Icons[key] : undefined
                            return typeof path === "string" && path !== "" ? path : Icons.terminal
                        }

                        objectName: "paletteRow" + index
                        width: ListView.view.width
                        height: 52
                        radius: Theme.radiusSm
                        color: selected ? Theme.secondaryContainer
                                        : rowMouse.containsMouse ? Theme.surfaceContainerHighest : "transparent"
                        Accessible.role: Accessible.ListItem
                        Accessible.name: subtitle !== "" ? title + ", " + subtitle : title
                        Accessible.onPressAction: {
                            overlay.selectedIndex = index
                            Commands.runCommandPalette(modelData.id)
                        }

                        Rectangle {
                            id: iconBox
                            x: 10
                            anchors.verticalCenter: parent.verticalCenter
                            width: 32
                            height: 32
                            radius: Theme.radiusSm
                            color: row.selected ? Theme.primaryContainer : Theme.surfaceContainerHighest

                            Icon {
                                anchors.centerIn: parent
                                width: 16
                                height: 16
                                path: row.iconPath
                                color: row.selected ? Theme.primaryContainerContent : Theme.surfaceContent
                            }
                        }

                        Column {
                            anchors.left: iconBox.right
                            anchors.leftMargin: 12
                            anchors.right: badgePill.visible ? badgePill.left : parent.right
                            anchors.rightMargin: 12
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 1

                            Txt {
                                width: parent.width
                                role: "label"
                                size: 14
                                text: row.title
                                color: row.selected ? Theme.secondaryContainerContent : Theme.surfaceContent
                            }
                            Txt {
                                width: parent.width
                                role: "caption"
                                size: 12
                                text: row.subtitle
                                visible: row.subtitle !== ""
                                color: row.selected ? Theme.secondaryContainerContent : Theme.surfaceContentVariant
                            }
                        }

                        Rectangle {
                            id: badgePill
                            anchors.right: parent.right
                            anchors.rightMargin: 12
                            anchors.verticalCenter: parent.verticalCenter
                            width: badgeLabel.implicitWidth + 14
                            height: 22
                            radius: Theme.pill(height)
                            color: row.selected ? Theme.surfaceContainerHigh : Theme.surfaceContainerHighest
                            visible: row.badgeText !== ""

                            Txt {
                                id: badgeLabel
                                anchors.centerIn: parent
                                role: "caption"
                                size: 11
                                muted: true
                                text: row.badgeText
                            }
                        }

                        MouseArea {
                            id: rowMouse
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onEntered: {
                                if (overlay.pointerAt(rowMouse, mouseX, mouseY))
                                    overlay.selectedIndex = row.index
                            }
                            onPositionChanged: mouse => {
                                if (overlay.pointerAt(rowMouse, mouse.x, mouse.y))
                                    overlay.selectedIndex = row.index
                            }
                            onClicked: {
                                overlay.selectedIndex = row.index
                                Commands.runCommandPalette(row.modelData.id)
                            }
                        }
                    }
                }

                Txt {
                    anchors.centerIn: parent
                    role: "body"
                    muted: true
                    text: qsTr("No matching commands")
                    visible: overlay.count === 0
                }
            }

            Divider {
                width: parent.width
            }

            Item {
                width: parent.width
                height: 32

                Txt {
                    x: 16
                    anchors.verticalCenter: parent.verticalCenter
                    role: "caption"
                    size: 11
                    muted: true
                    text: qsTr("↑↓ to navigate · Enter to run · Esc to close")
                }
                Txt {
                    objectName: "paletteReadout"
                    anchors.right: parent.right
                    anchors.rightMargin: 16
                    anchors.verticalCenter: parent.verticalCenter
                    role: "caption"
                    size: 11
                    muted: true
                    text: overlay.readout
                }
            }
        }
    }
}
