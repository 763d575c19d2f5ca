import QtQuick
import app.vellumtide
import app.vellumtide.testing

// The composite components on the window surface of the current style: a rail in its three looks,
// settings rows beside and below their controls, lock chips (one with its tip pinned), an open sheet
// over a page and a toast with its action chip.
Rectangle {
    id: gallery

    width: 1040
    height: 700
    color: Theme.surface

    Rectangle {
        id: rail

        width: Theme.railWidth
        height: parent.height
        color: Theme.surfaceContainerLow

        Column {
            y: 16
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 6

            NavItem { iconPath: Icons.home; text: "Home"; selected: true }
            NavItem { iconPath: Icons.messages; text: "Messages"; activeHover: true }
            NavItem { iconPath: Icons.call; text: "Calls" }
            NavItem { iconPath: Icons.photo; text: "Photos" }
            NavItem { iconPath: Icons.apps; text: "Apps" }
            NavItem { iconPath: Icons.deck; text: "Deck" }
            NavItem { iconPath: Icons.settings; text: "Settings" }
        }
    }

    Column {
        x: rail.width + 24
        y: 20
        width: 460
        spacing: 14

        Txt {
            role: "headline"
            text: Preferences.theme + " " + (Theme.dark ? "dark" : "light")
        }

        Card {
            objectName: "galleryCard"
            width: parent.width

            Column {
                width: 460 - 32
                ListRow {
                    width: parent.width
                    iconPath: Icons.bell
                    title: "Notifications"
                    description: "Show the phone's notifications on this PC"
                    Toggle { objectName: "galleryToggle"; checked: true }
                }
                Divider { width: parent.width }
                ListRow {
                    width: parent.width
                    iconPath: Icons.settings
                    title: "Colour mode"
                    Segmented {
                        options: [{ value: "light", label: "Light" }, { value: "dark", label: "Dark" }, { value: "system", label: "System" }]
                        value: "system"
                    }
                }
                Divider { width: parent.width }
                ListRow {
                    width: parent.width
                    title: "Accent"
                    description: "A control wider than half the row moves below the text"
                    Row {
                        spacing: 8
                        Repeater {
                            model: 9
                            Rectangle {
                                required property int index
                                width: 26
                                height: 26
                                radius: 13
                                color: Qt.hsla(index / 9, 0.55, 0.55, 1)
                            }
                        }
                    }
                }
                Divider { width: parent.width }
                ListRow {
                    width: parent.width
                    iconPath: Icons.refresh
                    title: "Check for updates"
                    stackBelow: false
                    Button { text: "Check"; variant: "tonal"; size: "sm" }
                }
            }
        }

        Flow {
            width: parent.width
            spacing: 8
            LockChip { objectName: "pinnedChip"; feature: ({ state: "locked", action: "raisePower", target: "basic" }) }
            LockChip { feature: ({ action: "grantPermission", target: "notification_access" }) }
            LockChip { feature: ({ action: "enableAddon" }) }
            LockChip { feature: ({ action: "enablePath", target: "relay" }) }
            LockChip { feature: ({ action: "updateApp", target: "phone" }) }
            LockChip { feature: ({ state: "unsupported" }) }
            LockChip { feature: ({ action: "enablePath", target: "lan" }); maxWidth: 100 }
        }
    }

    // A small page with a sheet open over it.
    Rectangle {
        id: sheetArea

        x: rail.width + 24 + 460 + 24
        y: 20
        width: 430
        height: 430
        radius: Theme.radiusLg
        color: Theme.surfaceContainerLow
        clip: true

        Column {
            x: 20
            y: 20
            spacing: 8
            Txt { role: "title"; text: "Page under the sheet" }
            Txt { muted: true; text: "Content the scrim covers" }
        }

        Sheet {
            objectName: "gallerySheet"
            opened: true
            cardWidth: 380

            Column {
                width: parent.width
                spacing: 12
                Txt { role: "title"; text: "Allow remote input?" }
                Txt {
                    width: parent.width
                    wrapMode: Text.Wrap
                    elide: Text.ElideNone
                    muted: true
                    text: "Aster phone wants to control this PC's mouse and keyboard."
                }
                Row {
                    spacing: 8
                    anchors.right: parent.right
                    Button { text: "Decline"; variant: "text" }
                    Button { text: "Allow" }
                }
            }
        }
    }

    // A strip of window with the toast and its action chip.
    Rectangle {
        x: sheetArea.x
        y: sheetArea.y + sheetArea.height + 20
        width: sheetArea.width
        height: 120
        radius: Theme.radiusLg
        color: Theme.surfaceContainerLow
        clip: true

        Toast {
            objectName: "galleryToast"
        }
    }
}
