import QtQuick
import app.vellumtide

// How the whole program looks: theme, mode, where the accent colours come from, pure black, the comb's
// motion and the window backdrop. Each control writes one preference; the theme follows at once.
Column {
    id: section

    property Item page
    readonly property bool shown: page.currentSection === "appearance"
    readonly property var presets: ["black", "honey", "lavender", "ocean", "sage"]
    readonly property string storedSeed: Preferences.seed
    readonly property bool storedIsSource: storedSeed === "artwork" || storedSeed === "phone"
                                           || storedSeed.startsWith("phone:") || storedSeed === "wallpaper"
    readonly property var wallpaperPalette: Theme.wallpaperSeed ? (Theme.dark ? Theme.wallpaperSeed.dark : Theme.wallpaperSeed.light) : null
    readonly property bool showInkstoneAmoled: Theme.inkstone && Theme.dark
    readonly property bool showMica: Qt.platform.os === "windows" && Window.window !== null
                                     && Window.window.systemBackdropSupported === true

    objectName: "section_appearance"
    visible: shown
    width: shown ? parent.width : 0
    spacing: Theme.gutter

    function capitalized(name) {
        return name.length > 0 ? name.charAt(0).toUpperCase() + name.substring(1) : name
    }

    Card {
        width: section.width

        Column {
            width: parent.width

            ListRow {
                objectName: "themeRow"
                width: parent.width
                iconPath: Icons.palette
                title: qsTr("Theme")
                Segmented {
                    objectName: "themeChoice"
                    options: [
                        { value: "hive", label: qsTr("Hive") },
                        { value: "bloom", label: qsTr("Bloom") },
                        { value: "glass", label: qsTr("Glass") },
                        { value: "inkstone", label: qsTr("Inkstone") }
                    ]
                    value: Theme.hive ? "hive" : (Theme.glass ? "glass" : Preferences.theme)
                    onPicked: v => Preferences.theme = v
                }
            }
            Divider { width: parent.width }
            ListRow {
                objectName: "modeRow"
                width: parent.width
                iconPath: Icons.moon
                title: qsTr("Mode")
                Segmented {
                    objectName: "modeChoice"
                    options: [
                        { value: "system", label: qsTr("System") },
                        { value: "light", label: qsTr("Light") },
                        { value: "dark", label: qsTr("Dark") }
                    ]
                    value: Preferences.colorMode
                    onPicked: v => Preferences.colorMode = v
                }
            }
            Divider { width: parent.width; visible: colorRow.visible }
            ListRow {
                id: colorRow

                objectName: "colorRow"
                width: parent.width
                visible: !Theme.inkstone && !Theme.hive
                height: visible ? implicitHeight : 0
                iconPath: Icons.colorSwatch
                title: qsTr("Color")
                stackBelow: true

                Column {
                    id: colorControl
                    spacing: 8
                    width: Math.max(swatchesRow.width, phonePillsRow.width)

                    Row {
                        id: swatchesRow
                        spacing: 8

                        Swatch {
                            objectName: "wallpaperSwatch"
                            name: qsTr("Wallpaper")
                            color: section.wallpaperPalette ? section.wallpaperPalette.primary : Theme.surfaceContainerHighest
                            iconPath: Icons.photo
                            iconColor: section.wallpaperPalette ? section.wallpaperPalette.onPrimary : Theme.surfaceContent
                            selected: section.storedSeed === "wallpaper"
                            onChosen: Preferences.seed = "wallpaper"
                        }
                        Repeater {
                            model: section.presets
                            delegate: Swatch {
                                required property string modelData
                                objectName: "swatch_" + modelData
                                name: section.capitalized(modelData)
                                color: Theme.bloomSeeds[modelData] ? Theme.bloomSeeds[modelData].seed : Theme.primary
                                selected: section.storedSeed === modelData
                                          || (!section.storedIsSource && Theme.seed === modelData)
                                iconPath: selected ? Icons.check : ""
                                onChosen: Preferences.seed = modelData
                            }
                        }
                        Rectangle {
                            id: inlineAmoledPill

                            objectName: "inlineAmoledPill"
                            visible: !Theme.inkstone && section.storedSeed === "black"
                            height: 28
                            width: amoledContent.width + 16
                            radius: 14
                            color: Theme.glass ? Theme.tileColor : Theme.surfaceContainerHigh
                            border.width: Theme.glass || Preferences.amoled ? 1 : 0
                            border.color: Preferences.amoled ? Theme.primary : Theme.cardBorder

                            Row {
                                id: amoledContent
                                anchors.centerIn: parent
                                spacing: 6
                                Txt {
                                    role: "caption"
                                    weight: 600
                                    color: Preferences.amoled ? Theme.primary : Theme.surfaceContentVariant
                                    text: qsTr("AMOLED")
                                    anchors.verticalCenter: parent.verticalCenter
                                }
                                Toggle {
                                    scale: 0.78
                                    checked: Preferences.amoled
                                    label: qsTr("Pure black (AMOLED)")
                                    onToggled: on => Preferences.amoled = on
                                    anchors.verticalCenter: parent.verticalCenter
                                }
                            }
                        }
                    }

                    Row {
                        id: phonePillsRow
                        spacing: 8

                        SeedChip {
                            objectName: "artworkSwatch"
                            text: qsTr("Media artwork")
                            iconPath: Icons.music
                            dotColor: {
                                const a = Theme.artworkSeed
                                if (a && a.seed)
                                    return a.seed
                                const p = a ? (Theme.dark ? a.dark : a.light) : null
                                return p && p.primary ? p.primary : Theme.primary
                            }
                            selected: Theme.isArtworkSeed
                            onChosen: Preferences.seed = "artwork"
                        }
                        Repeater {
                            model: Theme.phoneSeeds
                            delegate: SeedChip {
                                required property var modelData
                                required property int index
                                objectName: "phoneSwatch"
                                text: modelData.label || ""
                                iconPath: Icons.phone
                                dotColor: {
                                    const s = modelData.scheme
                                    if (s && s.seed)
                                        return s.seed
                                    const p = s ? (Theme.dark ? s.dark : s.light) : null
                                    return p && p.primary ? p.primary : Theme.primary
                                }
                                selected: section.storedSeed === modelData.key
                                          || (section.storedSeed === "phone" && index === 0)
                                          || (!!modelData.id && section.storedSeed === "phone:" + modelData.id)
                                onChosen: Preferences.seed = modelData.key
                            }
                        }
                    }
                }
            }
            Divider { width: parent.width; visible: combRow.visible }
            ToggleRow {
                id: combRow

                objectName: "combRow"
                width: parent.width
                visible: Theme.hive
                height: visible ? implicitHeight : 0
                iconPath: Icons.sparkle
                title: qsTr("Animated comb")
                description: Appearance.reduceMotion
                             ? (page.linux ? qsTr("Still while animations are off in system settings.")
                                           : qsTr("Still while animations are off in Windows."))
                             : (Appearance.powerSaver ? qsTr("Still while energy saver is on.")
                                                         : qsTr("The honeycomb breathes and pulses."))
                checked: Preferences.combMotion
                onToggled: on => Preferences.combMotion = on
            }
            Divider { width: parent.width; visible: appearanceBottomPair.visible }
            PairRow {
                id: appearanceBottomPair

                objectName: "appearanceBottomPair"
                width: parent.width
                visible: !Theme.hive && (section.showInkstoneAmoled || section.showMica)
                showLeft: section.showInkstoneAmoled
                showRight: section.showMica
                leftRow: ToggleRow {
                    objectName: "inkstoneAmoledRow"
                    iconPath: Icons.moon
                    title: qsTr("Pure black (AMOLED)")
                    description: qsTr("Pitch-black #000000 surfaces.")
                    checked: Preferences.amoled
                    onToggled: on => Preferences.amoled = on
                }
                rightRow: ToggleRow {
                    objectName: "micaRow"
                    iconPath: Icons.desktop
                    title: qsTr("Mica backdrop")
                    description: qsTr("Tint window with desktop wallpaper.")
                    checked: Preferences.backdrop
                    onToggled: on => Preferences.backdrop = on
                }
            }
        }
    }
}
