import QtQuick
import app.vellumtide

// The deck's tile sheet: a new tile or an existing one, its action and the action's parameter, its label and
// icon, with a live preview. Save stores it through DeckController, which checks and completes the values;
// its message stays in the sheet until the next choice, save or opening.
Sheet {
    id: sheet
    objectName: "deckTileSheet"

    property Item deckPage
    property string tileId: ""
    property string actionKind: "shortcut"
    property string tileLabel: ""
    property bool labelCustomized: false
    property string tileIcon: "keyboard"
    property string tileColor: "amber"
    property string paramValue: ""
    property bool modCtrl: false
    property bool modAlt: false
    property bool modShift: false
    property bool modWin: false
    property string errorText: ""

    signal browseRequested()

    readonly property bool linux: Qt.platform.os === "linux"
    readonly property var actionChoices: [
        { id: "media_play_pause", text: qsTr("Play / pause") },
        { id: "media_previous", text: qsTr("Previous track") },
        { id: "media_next", text: qsTr("Next track") },
        { id: "volume_down", text: qsTr("Volume down") },
        { id: "volume_up", text: qsTr("Volume up") },
        { id: "volume_mute", text: qsTr("Mute speaker") },
        { id: "mic_mute", text: qsTr("Mute microphone") },
        { id: "show_desktop", text: linux ? qsTr("Show desktop (Super+D)") : qsTr("Show desktop (Win+D)") },
        { id: "switch_window", text: qsTr("Switch window (Alt+Tab)") },
        { id: "screenshot", text: linux ? qsTr("Screenshot") : qsTr("Screenshot (Win+Shift+S)") },
        { id: "lock_pc", text: qsTr("Lock PC") },
        { id: "shortcut", text: qsTr("Keyboard shortcut") },
        { id: "open_url", text: qsTr("Open website") },
        { id: "type_text", text: qsTr("Type text snippet") },
        { id: "launch_app", text: linux ? qsTr("Launch application (.desktop / binary)")
                                        : qsTr("Launch application (.exe / .lnk)") },
        { id: "run_command", text: qsTr("Run shell command") }
    ]
    readonly property var iconChoices: ["play", "pause", "skip_next", "skip_previous", "volume_up", "volume_down",
        "volume_off", "mic", "mic_off", "lock", "desktop", "switch_window", "screenshot", "shortcut", "globe", "text",
        "app", "terminal", "sparkle", "star"]
    readonly property bool hasParam: ["shortcut", "open_url", "type_text", "launch_app", "run_command"].indexOf(actionKind) >= 0
    readonly property string paramHint: {
        switch (actionKind) {
        case "shortcut": return qsTr("Key (e.g. c, v, z, f5, tab, enter, space, escape, up, down):")
        case "open_url": return qsTr("Website address (https://…):")
        case "type_text": return qsTr("Text snippet to type:")
        case "launch_app": return linux ? qsTr("Application or launcher path (/usr/bin/…, .desktop, or .AppImage):")
                                        : qsTr("Application or shortcut path (.exe or .lnk):")
        case "run_command": return qsTr("Shell command to run on this PC:")
        }
        return ""
    }

    function iconPath(name, kind) {
        return deckPage ? deckPage.iconPathFor(name, kind) : Icons.deck
    }

    function selectKind(kind) {
        if (kind !== actionKind) {
            paramValue = ""
            modCtrl = false
            modAlt = false
            modShift = false
            modWin = false
        }
        actionKind = kind
        if (!labelCustomized || tileLabel.trim() === "")
            tileLabel = DeckController.defaultLabelFor(kind)
        tileIcon = DeckController.defaultIconFor(kind)
        tileColor = DeckController.defaultColorFor(kind)
        errorText = ""
        if (kind === "open_url" && paramValue === "")
            paramValue = "https://"
        if (kind === "shortcut" && paramValue === "") {
            modCtrl = true
            paramValue = "c"
        }
    }

    function save() {
        const result = DeckController.saveTile(deckPage.currentPage.id, tileId, tileLabel, tileIcon, tileColor,
                                               actionKind, paramValue, modCtrl, modAlt, modShift, modWin)
        if (result !== "") {
            errorText = result
            return
        }
        close()
    }

    // A file picked for an application tile: its path, and a label from its name unless the user named it.
    function applicationChosen(localPath) {
        if (localPath === "")
            return
        paramValue = localPath
        if (!labelCustomized || tileLabel.trim() === "" || tileLabel === qsTr("Launch app")) {
            const parts = localPath.split(/[\\/]/)
            let name = parts.length > 0 ? parts[parts.length - 1] : ""
            name = name.replace(/\.(exe|lnk|desktop|appimage)$/i, "")
            if (name !== "")
                tileLabel = name
        }
    }

    cardWidth: 680

    Column {
        width: parent.width
        spacing: 10

        // Title and the live preview.
        Item {
            width: parent.width
            height: Math.max(headerText.height, preview.height)
            Column {
                id: headerText
                anchors.left: parent.left
                anchors.right: preview.left
                anchors.rightMargin: 14
                spacing: 4
                Txt { role: "headline"; text: sheet.tileId === "" ? qsTr("Add tile") : qsTr("Edit tile") }
                Txt {
                    width: parent.width
                    role: "bodySmall"
                    muted: true
                    wrapMode: Text.WordWrap
                    text: qsTr("Phones see only each tile's label and icon. Paths and commands stay on this PC.")
                }
            }
            Rectangle {
                id: preview
                anchors.right: parent.right
                width: 148
                height: 68
                radius: Theme.radiusMd
                color: Theme.inkstone ? "transparent" : Theme.tileColor
                border.width: Theme.inkstone ? 1 : 0
                border.color: Theme.outlineVariant
                Rectangle {
                    x: 10
                    y: 10
                    width: 24
                    height: 24
                    radius: Theme.radiusSm
                    color: Theme.inkstone ? Theme.surfaceContainerHigh : Theme.secondaryContainer
                    Icon {
                        anchors.centerIn: parent
                        width: 14
                        height: 14
                        path: sheet.iconPath(sheet.tileIcon, sheet.actionKind)
                        color: Theme.inkstone ? Theme.surfaceContent : Theme.secondaryContainerContent
                    }
                }
                Txt {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    anchors.margins: 10
                    role: "bodySmall"
                    weight: Font.DemiBold
                    elide: Text.ElideRight
                    text: sheet.tileLabel !== "" ? sheet.tileLabel : DeckController.defaultLabelFor(sheet.actionKind)
                }
            }
        }
        Divider { width: parent.width }

        Txt { role: "label"; muted: true; text: qsTr("Action") }
        Flow {
            width: parent.width
            spacing: 6
            Repeater {
                model: sheet.actionChoices
                Chip {
                    required property var modelData
                    interactive: true
                    text: modelData.text
                    selected: modelData.id === sheet.actionKind
                    onClicked: sheet.selectKind(modelData.id)
                }
            }
        }

        Column {
            width: parent.width
            spacing: 6
            visible: sheet.hasParam
            Row {
                spacing: 8
                visible: sheet.actionKind === "shortcut"
                Chip { interactive: true; text: qsTr("Ctrl"); selected: sheet.modCtrl; onClicked: sheet.modCtrl = !sheet.modCtrl }
                Chip { interactive: true; text: qsTr("Alt"); selected: sheet.modAlt; onClicked: sheet.modAlt = !sheet.modAlt }
                Chip { interactive: true; text: qsTr("Shift"); selected: sheet.modShift; onClicked: sheet.modShift = !sheet.modShift }
                Chip {
                    interactive: true
                    text: sheet.linux ? qsTr("Super") : qsTr("Win")
                    selected: sheet.modWin
                    onClicked: sheet.modWin = !sheet.modWin
                }
            }
            Txt { width: parent.width; role: "bodySmall"; muted: true; wrapMode: Text.WordWrap; text: sheet.paramHint }
            Item {
                width: parent.width
                height: 36
                Rectangle {
                    anchors.left: parent.left
                    anchors.right: browse.visible ? browse.left : parent.right
                    anchors.rightMargin: browse.visible ? 8 : 0
                    height: 36
                    radius: Theme.radiusSm
                    color: Theme.surfaceContainerHigh
                    border.width: paramInput.activeFocus ? 2 : 1
                    border.color: paramInput.activeFocus ? Theme.primary : Theme.outlineVariant
                    TextInput {
                        id: paramInput
                        objectName: "paramInput"
                        anchors.fill: parent
                        anchors.leftMargin: 12
                        anchors.rightMargin: 12
                        verticalAlignment: TextInput.AlignVCenter
                        clip: true
                        font.pixelSize: 13
                        font.family: sheet.actionKind === "run_command" || sheet.actionKind === "shortcut"
                                     ? Theme.fontMono : Theme.fontUi
                        color: Theme.surfaceContent
                        selectByMouse: true
                        text: sheet.paramValue
                        onTextEdited: sheet.paramValue = text
                        Accessible.role: Accessible.EditableText
                        Accessible.name: qsTr("Action parameter")
                    }
                }
                Button {
                    id: browse
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    visible: sheet.actionKind === "launch_app"
                    text: qsTr("Browse…")
                    variant: "tonal"
                    size: "sm"
                    iconPath: Icons.folder
                    onClicked: sheet.browseRequested()
                }
            }
            Txt {
                width: parent.width
                visible: sheet.actionKind === "run_command"
                role: "bodySmall"
                color: Theme.warning
                wrapMode: Text.WordWrap
                text: qsTr("Requires \"Allow running Deck commands\" to be turned on for the phone in Settings → Devices.")
            }
        }

        Txt { role: "label"; muted: true; text: qsTr("Label") }
        Rectangle {
            width: parent.width
            height: 36
            radius: Theme.radiusSm
            color: Theme.surfaceContainerHigh
            border.width: labelInput.activeFocus ? 2 : 1
            border.color: labelInput.activeFocus ? Theme.primary : Theme.outlineVariant
            TextInput {
                id: labelInput
                objectName: "labelInput"
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                verticalAlignment: TextInput.AlignVCenter
                clip: true
                font.pixelSize: 14
                font.family: Theme.fontUi
                color: Theme.surfaceContent
                selectByMouse: true
                text: sheet.tileLabel
                onTextEdited: {
                    sheet.tileLabel = text
                    sheet.labelCustomized = true
                }
                Accessible.role: Accessible.EditableText
                Accessible.name: qsTr("Tile label")
            }
        }

        Txt { role: "label"; muted: true; text: qsTr("Icon") }
        Flow {
            width: parent.width
            spacing: 5
            Repeater {
                model: sheet.iconChoices
                Rectangle {
                    id: iconCell
                    required property string modelData
                    readonly property bool chosen: modelData === sheet.tileIcon
                    width: 27
                    height: 27
                    radius: Theme.radiusSm
                    color: chosen ? Theme.secondaryContainer : Theme.surfaceContainerHigh
                    border.width: chosen || Theme.focusVisible(iconCell) ? 2 : 0
                    border.color: Theme.primary
                    activeFocusOnTab: true
                    Accessible.role: Accessible.RadioButton
                    Accessible.name: modelData
                    Accessible.checkable: true
                    Accessible.checked: chosen
                    Accessible.onPressAction: sheet.tileIcon = modelData
                    Keys.onPressed: event => {
                        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                            event.accepted = true
                            sheet.tileIcon = iconCell.modelData
                        }
                    }
                    Icon {
                        anchors.centerIn: parent
                        width: 15
                        height: 15
                        path: sheet.iconPath(iconCell.modelData, "")
                        color: iconCell.chosen ? Theme.secondaryContainerContent : Theme.surfaceContent
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: sheet.tileIcon = iconCell.modelData
                    }
                }
            }
        }

        Txt {
            width: parent.width
            visible: sheet.errorText !== ""
            role: "bodySmall"
            color: Theme.error
            wrapMode: Text.WordWrap
            text: sheet.errorText
        }

        Item {
            width: parent.width
            height: 38
            Row {
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                visible: sheet.tileId !== ""
                Button {
                    objectName: "deckTileDelete"
                    text: qsTr("Delete")
                    variant: "outline"
                    size: "sm"
                    iconPath: Icons.trash
                    onClicked: {
                        DeckController.removeTile(sheet.deckPage.currentPage.id, sheet.tileId)
                        sheet.close()
                    }
                }
                Button {
                    text: qsTr("Test")
                    variant: "tonal"
                    size: "sm"
                    iconPath: Icons.bolt
                    onClicked: DeckController.testTile(sheet.tileId)
                }
            }
            Row {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                Button { text: qsTr("Cancel"); variant: "text"; onClicked: sheet.close() }
                Button {
                    objectName: "deckTileSave"
                    text: qsTr("Save")
                    variant: "fill"
                    onClicked: sheet.save()
                }
            }
        }
    }
}
