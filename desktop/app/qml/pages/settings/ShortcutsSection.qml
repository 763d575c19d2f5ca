import QtQuick
import app.vellumtide

// The global hotkeys, the trigger-action rules and the OBS connection the deck's OBS tiles use.
Column {
    id: section

    property Item page
    readonly property bool shown: page.currentSection === "shortcuts"
    readonly property var rules: AutomationPreferences.automationRules
    readonly property bool hotkeys: AppController.featureBuilt("globalHotkeys")

    objectName: "section_shortcuts"
    visible: shown
    width: shown ? parent.width : 0
    spacing: Theme.gutter

    component HotkeyRow: ListRow {
        id: hk
        property string value
        property string defaultText
        property string fieldName
        signal store(string text)

        Row {
            spacing: 6
            // Keys that work from any program need an X display to grab them on.
            Unavailable {
                visible: !section.hotkeys
            }
            Button {
                anchors.verticalCenter: parent.verticalCenter
                visible: section.hotkeys && hk.value !== hk.defaultText
                variant: "text"
                size: "sm"
                text: qsTr("Reset")
                onClicked: {
                    hkField.setText(hk.defaultText)
                    hk.store(hk.defaultText)
                }
            }
            HotkeyField {
                id: hkField
                visible: section.hotkeys
                anchors.verticalCenter: parent.verticalCenter
                page: section.page
                value: hk.value
                accessibleName: hk.fieldName
                onCommitted: t => hk.store(t)
            }
        }
    }

    Card {
        width: section.width

        Column {
            width: parent.width

            PairRow {
                objectName: "shortcutsPairRow1"
                width: parent.width
                splitWidth: 540
                leftRow: HotkeyRow {
                    objectName: "paletteShortcutRow"
                    iconPath: Icons.search
                    title: qsTr("Command palette")
                    description: qsTr("Open from any app.")
                    value: HotkeyPreferences.commandPaletteHotkey
                    defaultText: "Ctrl+Alt+Space"
                    fieldName: qsTr("Command palette shortcut")
                    onStore: t => HotkeyPreferences.commandPaletteHotkey = t
                }
                rightRow: HotkeyRow {
                    objectName: "shelfShortcutRow"
                    iconPath: Icons.folder
                    title: qsTr("File shelf")
                    description: qsTr("Toggle screen-edge shelf.")
                    value: HotkeyPreferences.shelfHotkey
                    defaultText: "Ctrl+Alt+S"
                    fieldName: qsTr("Shelf shortcut")
                    onStore: t => HotkeyPreferences.shelfHotkey = t
                }
            }
            Divider { width: parent.width }
            PairRow {
                objectName: "shortcutsPairRow2"
                width: parent.width
                splitWidth: 540
                leftRow: HotkeyRow {
                    objectName: "photoShortcutRow"
                    iconPath: Icons.camera
                    title: qsTr("Take photo")
                    description: qsTr("Capture & paste photo.")
                    value: HotkeyPreferences.continuityPhotoHotkey
                    defaultText: "Ctrl+Alt+C"
                    fieldName: qsTr("Take photo shortcut")
                    onStore: t => HotkeyPreferences.continuityPhotoHotkey = t
                }
                rightRow: HotkeyRow {
                    objectName: "scanShortcutRow"
                    iconPath: Icons.clipboardList
                    title: qsTr("Scan document")
                    description: qsTr("Scan & paste document.")
                    value: HotkeyPreferences.continuityScanHotkey
                    defaultText: "Ctrl+Alt+D"
                    fieldName: qsTr("Scan document shortcut")
                    onStore: t => HotkeyPreferences.continuityScanHotkey = t
                }
            }
        }
    }

    Card {
        objectName: "rulesCard"
        width: section.width

        Column {
            width: parent.width

            ListRow {
                width: parent.width
                iconPath: Icons.bolt
                title: qsTr("Trigger-action rules")
                description: qsTr("Run actions when your phone connects, disconnects, or rings.")
                Row {
                    spacing: 8
                    Button {
                        objectName: "addLockRuleBtn"
                        variant: "tonal"
                        size: "sm"
                        iconPath: Icons.plus
                        text: qsTr("Lock PC on disconnect")
                        onClicked: AutomationPreferences.addAutomationRule("phone_disconnected", "lock_pc", "")
                    }
                    Button {
                        objectName: "addPauseRuleBtn"
                        variant: "tonal"
                        size: "sm"
                        iconPath: Icons.plus
                        text: qsTr("Pause media on ring")
                        onClicked: AutomationPreferences.addAutomationRule("call_ringing", "pause_pc_media", "")
                    }
                }
            }

            Repeater {
                model: section.rules

                delegate: Column {
                    id: ruleDelegate

                    required property var modelData

                    width: parent.width
                    Divider { width: parent.width }
                    ListRow {
                        objectName: "ruleRow"
                        width: parent.width
                        iconPath: Icons.bolt
                        title: page.formatTrigger(ruleDelegate.modelData.trigger) + " → "
                               + page.formatAction(ruleDelegate.modelData.actionKind)
                        description: ruleDelegate.modelData.actionArg ? String(ruleDelegate.modelData.actionArg) : ""
                        Row {
                            spacing: 8
                            Button {
                                anchors.verticalCenter: parent.verticalCenter
                                variant: "text"
                                size: "sm"
                                iconPath: Icons.trash
                                text: qsTr("Remove")
                                onClicked: AutomationPreferences.removeAutomationRule(ruleDelegate.modelData.id)
                            }
                            Toggle {
                                anchors.verticalCenter: parent.verticalCenter
                                label: ruleDelegate.modelData.trigger !== undefined ? String(ruleDelegate.modelData.trigger) : ""
                                checked: Boolean(ruleDelegate.modelData.enabled)
                                onToggled: on => AutomationPreferences.setAutomationRuleEnabled(ruleDelegate.modelData.id, on)
                            }
                        }
                    }
                }
            }
        }
    }

    Card {
        id: obsCard

        property bool hasPassword: false

        objectName: "obsCard"
        width: section.width
        Component.onCompleted: {
            hasPassword = Preferences.obsHasPassword()
            obsPortInput.text = String(Preferences.obsPort())
        }

        Column {
            width: parent.width
            spacing: 12

            ListRow {
                width: parent.width
                iconPath: Icons.terminal
                title: qsTr("OBS Studio")
                description: qsTr("For Deck tiles that run obs: commands. Turn on OBS's WebSocket server in Tools › WebSocket Server Settings.")
            }

            Flow {
                width: parent.width
                spacing: 10

                Txt {
                    height: 32
                    verticalAlignment: Text.AlignVCenter
                    role: "bodySmall"
                    muted: true
                    text: qsTr("Port")
                }
                Rectangle {
                    id: obsPortEdit
                    objectName: "obsPortEdit"
                    width: 76
                    height: 32
                    radius: Theme.radiusSm
                    color: Theme.surfaceContainerHighest
                    border.width: obsPortInput.activeFocus ? 2 : 1
                    border.color: obsPortInput.activeFocus ? Theme.primary : Theme.outlineVariant
                    TextInput {
                        id: obsPortInput
                        anchors.fill: parent
                        anchors.leftMargin: 8
                        anchors.rightMargin: 8
                        horizontalAlignment: TextInput.AlignHCenter
                        verticalAlignment: TextInput.AlignVCenter
                        font.family: Theme.fontMono
                        font.pixelSize: 12
                        color: Theme.surfaceContent
                        selectionColor: Theme.primaryContainer
                        selectedTextColor: Theme.primaryContainerContent
                        clip: true
                        validator: IntValidator { bottom: 1024; top: 65535 }
                        Accessible.role: Accessible.EditableText
                        Accessible.name: qsTr("OBS WebSocket port")
                    }
                }
                Txt {
                    height: 32
                    verticalAlignment: Text.AlignVCenter
                    role: "bodySmall"
                    muted: true
                    text: qsTr("Password")
                }
                Rectangle {
                    objectName: "obsPasswordEdit"
                    width: 180
                    height: 32
                    radius: Theme.radiusSm
                    color: Theme.surfaceContainerHighest
                    border.width: obsPasswordInput.activeFocus ? 2 : 1
                    border.color: obsPasswordInput.activeFocus ? Theme.primary : Theme.outlineVariant
                    TextInput {
                        id: obsPasswordInput
                        anchors.fill: parent
                        anchors.leftMargin: 8
                        anchors.rightMargin: 8
                        verticalAlignment: TextInput.AlignVCenter
                        font.pixelSize: 12
                        color: Theme.surfaceContent
                        echoMode: TextInput.Password
                        passwordCharacter: "\u2022"
                        clip: true
                        Accessible.role: Accessible.EditableText
                        Accessible.name: qsTr("OBS WebSocket password")
                    }
                    Txt {
                        anchors.left: parent.left
                        anchors.leftMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        visible: obsPasswordInput.text === "" && !obsPasswordInput.activeFocus
                        role: "bodySmall"
                        muted: true
                        text: obsCard.hasPassword ? qsTr("Saved") : qsTr("None")
                    }
                }
            }

            Row {
                spacing: 8
                Button {
                    objectName: "obsSaveBtn"
                    variant: "fill"
                    size: "sm"
                    text: qsTr("Save")
                    onClicked: {
                        const typed = parseInt(obsPortInput.text, 10)
                        const port = isNaN(typed) || typed === 0 ? Preferences.obsPort() : typed
                        const password = obsPasswordInput.text
                        Preferences.saveObs(port, password, password !== "")
                        obsPasswordInput.text = ""
                        obsCard.hasPassword = Preferences.obsHasPassword()
                    }
                }
                Button {
                    variant: "tonal"
                    size: "sm"
                    text: qsTr("Test connection")
                    onClicked: Preferences.testObs()
                }
                Button {
                    visible: obsCard.hasPassword
                    variant: "tonal"
                    size: "sm"
                    text: qsTr("Remove password")
                    onClicked: {
                        Preferences.saveObs(Preferences.obsPort(), "", true)
                        obsCard.hasPassword = Preferences.obsHasPassword()
                    }
                }
            }
        }
    }
}
