pragma Singleton
import QtQml
import QtQuick
import app.vellumtide

// The one place where the look is decided: theme flags, colour roles, component colours, shapes, fonts,
// layout measures and motion, all bindings on the user's appearance preferences, the system's state and the
// colour schemes derived at run time; plus the one clock every Hive comb follows.
QtObject {
    id: theme

    // --- flags ---------------------------------------------------------------------------------------
    readonly property bool hive: Preferences.theme === "hive"
    readonly property bool inkstone: Preferences.theme === "inkstone"
    readonly property bool glass: Preferences.theme === "glass" || Preferences.theme === "blurry"
    readonly property bool dark: Preferences.colorMode === "dark"
                                 || (Preferences.colorMode === "system" && Appearance.systemDark)
    readonly property bool amoled: dark && Preferences.amoled && (inkstone || Preferences.seed === "black")
    readonly property bool reduceMotion: Appearance.reduceMotion
    readonly property bool ambientBlurActive: glass

    // --- seeds ---------------------------------------------------------------------------------------
    readonly property var bloomSeeds: Tokens.data.themes.bloom.seeds
    readonly property var wallpaperSeed: schemeOrNone(Appearance.wallpaperColors)
    readonly property var artworkSeed: schemeOrNone(MediaList.activeColors)
    readonly property var phoneSeeds: Appearance.phoneColors
    readonly property bool isArtworkSeed: Preferences.seed === "artwork"
    readonly property bool isPhoneSeed: Preferences.seed === "phone" || Preferences.seed.startsWith("phone:")
    readonly property var activePhoneSeed: {
        if (!isPhoneSeed)
            return null
        const target = Preferences.seed.startsWith("phone:") ? Preferences.seed.substring(6) : ""
        return phoneScheme(target)
    }
    readonly property string seed: {
        const p = Preferences.seed
        const fallback = Tokens.data.themes.bloom.defaultSeed
        if (p === "artwork")
            return artworkSeed ? "artwork" : (wallpaperSeed ? "wallpaper" : fallback)
        if (isPhoneSeed)
            return activePhoneSeed ? p : (wallpaperSeed ? "wallpaper" : fallback)
        if (p === "wallpaper")
            return wallpaperSeed ? "wallpaper" : fallback
        return bloomSeeds.hasOwnProperty(p) ? p : fallback
    }
    readonly property var seedColors: {
        if (seed === "artwork")
            return artworkSeed
        if (seed === "phone" || seed.startsWith("phone:"))
            return activePhoneSeed
        if (seed === "wallpaper")
            return wallpaperSeed
        return bloomSeeds[seed]
    }
    readonly property var palette: {
        if (hive)
            return Tokens.data.themes.hive.variants[dark ? "comb" : "wax"]
        if (inkstone)
            return Tokens.data.themes.inkstone.variants[dark ? "slate" : "paper"]
        return seedColors[dark ? "dark" : "light"]
    }
    readonly property var status: (hive || inkstone) ? palette
                                                     : Tokens.data.themes.bloom.status[dark ? "dark" : "light"]

    // --- colour roles (onX of the tokens is xContent here: QML reads onX as a signal handler) --------
    readonly property color primary: palette.primary
    readonly property color primaryContent: palette.onPrimary
    readonly property color primaryContainer: palette.primaryContainer
    readonly property color primaryContainerContent: palette.onPrimaryContainer
    readonly property color secondaryContainer: palette.secondaryContainer
    readonly property color secondaryContainerContent: palette.onSecondaryContainer
    readonly property color surface: amoled ? "#000000" : palette.surface
    readonly property color surfaceContainerLow: amoled ? "#050507" : palette.surfaceContainerLow
    readonly property color surfaceContainer: amoled ? "#0A0B0E" : palette.surfaceContainer
    readonly property color surfaceContainerHigh: amoled ? "#121318" : palette.surfaceContainerHigh
    readonly property color surfaceContainerHighest: amoled ? "#1A1C23" : palette.surfaceContainerHighest
    readonly property color surfaceContent: palette.onSurface
    readonly property color surfaceContentVariant: palette.onSurfaceVariant
    readonly property color outline: palette.outline
    readonly property color outlineVariant: amoled ? "#22242C" : palette.outlineVariant
    readonly property color success: primary
    readonly property color warning: status.warning
    readonly property color error: status.error
    readonly property color errorContent: status.onError
    readonly property color errorContainer: Qt.tint(surfaceContainerHigh, alpha(error, dark ? 0.22 : 0.14))
    readonly property color errorContainerContent: surfaceContent

    // --- component colours ---------------------------------------------------------------------------
    readonly property color cardColor: {
        if (hive) {
            const c = Qt.tint(surfaceContainer, alpha(primaryContainer, dark ? 0.12 : 0.18))
            return alpha(c, dark ? 0.90 : 0.92)
        }
        if (inkstone)
            return "transparent"
        if (glass) {
            const s = amoled ? 0.56 : (dark ? 0.36 : 0.52)
            return Qt.tint(alpha(surfaceContainer, s), alpha(primary, dark ? 0.08 : 0.06))
        }
        if (amoled)
            return Qt.tint(surfaceContainer, alpha(primaryContainer, 0.08))
        const t = isPhoneSeed ? (dark ? 0.28 : 0.36) : (dark ? 0.16 : 0.22)
        return Qt.tint(surfaceContainer, alpha(primaryContainer, t))
    }
    readonly property color cardBorder: {
        if (hive)
            return alpha(primary, dark ? 0.14 : 0.16)
        if (inkstone)
            return outlineVariant
        if (glass)
            return Qt.rgba(1, 1, 1, dark ? 0.08 : 0.28)
        return amoled ? "#1D1F27" : "transparent"
    }
    readonly property color tileColor: {
        if (hive)
            return Qt.tint(surfaceContainerHigh, alpha(primaryContainer, dark ? 0.14 : 0.20))
        if (inkstone)
            return "transparent"
        if (glass)
            return Qt.tint(Qt.rgba(1, 1, 1, dark ? 0.08 : 0.48), alpha(primary, dark ? 0.08 : 0.06))
        if (amoled)
            return Qt.tint(surfaceContainerHigh, alpha(primaryContainer, 0.10))
        const t = isPhoneSeed ? (dark ? 0.32 : 0.42) : (dark ? 0.18 : 0.24)
        return Qt.tint(surfaceContainerHigh, alpha(primaryContainer, t))
    }
    readonly property color heroColor: {
        if (hive)
            return Qt.tint(surface, alpha(primaryContainer, dark ? 0.55 : 0.62))
        if (inkstone)
            return "transparent"
        if (glass) {
            const s = amoled ? 0.54 : (dark ? 0.34 : 0.48)
            return Qt.tint(alpha(surface, s), alpha(primaryContainer, dark ? 0.30 : 0.38))
        }
        if (amoled)
            return Qt.tint("#090A0E", alpha(primaryContainer, 0.32))
        return Qt.tint(surface, alpha(primaryContainer, 0.68))
    }
    readonly property color heroContent: inkstone ? surfaceContent : primaryContainerContent
    readonly property color indicator: inkstone ? surfaceContent : (hive ? primaryContainer : secondaryContainer)
    readonly property color indicatorContent: inkstone ? surface
                                                       : (hive ? primaryContainerContent : secondaryContainerContent)
    readonly property color glow: alpha(primary, dark ? 0.30 : 0.22)
    readonly property color buttonShadow: {
        if (!inkstone)
            return "transparent"
        const words = String(palette.buttonShadow).trim().split(/\s+/)
        return words[words.length - 1]
    }
    readonly property color scrim: Qt.rgba(0, 0, 0, dark ? 0.5 : 0.32)

    // --- shape, type and layout ----------------------------------------------------------------------
    readonly property var shape: inkstone ? Tokens.data.themes.inkstone.shape
                                          : (hive ? Tokens.data.themes.hive.shape : Tokens.data.themes.bloom.shape)
    readonly property int radiusXs: shape.xs
    readonly property int radiusSm: shape.sm
    readonly property int radiusMd: shape.md
    readonly property int radiusLg: shape.lg
    readonly property int radiusXl: shape.xl
    readonly property string fontUi: "Figtree"
    readonly property string fontDisplay: inkstone ? "Instrument Serif" : "Figtree"
    readonly property string fontMono: "Space Mono"
    readonly property string captionIconFont: Qt.fontFamilies().indexOf("Segoe Fluent Icons") >= 0
                                              ? "Segoe Fluent Icons" : "Segoe MDL2 Assets"
    readonly property var typography: Tokens.data.typography
    readonly property var labelStyle: inkstone ? Tokens.data.themes.inkstone.label
                                               : (hive ? Tokens.data.themes.hive.label : Tokens.data.themes.bloom.label)
    readonly property var layout: Tokens.data.layout.desktop
    readonly property int railWidth: layout.railWidth
    readonly property int topBarHeight: layout.topBarHeight
    readonly property int contentPadding: layout.contentPadding
    readonly property int gutter: layout.gutter

    // --- motion --------------------------------------------------------------------------------------
    readonly property real springStandard: 3.6
    readonly property real dampingStandard: 0.32
    readonly property real springSnappy: 5.6
    readonly property real dampingSnappy: 0.34
    readonly property int fadeFast: Tokens.data.motion.fade.fast
    readonly property int fadeNormal: Tokens.data.motion.fade.normal
    readonly property real pressScale: reduceMotion ? 1 : Tokens.data.motion.pressScale
    // Whether a Behavior on `target` animates (`enabled: Theme.moves(targetProperty.object)`): not with motion
    // reduced, and not on an item that is not shown (a page not open, a closed sheet), which takes its value at
    // once. A running animation keeps the window drawing frames even for an unseen item, so the hidden pages'
    // controls settling at start or on a resize would cost a second of frames for nothing.
    function moves(target) {
        return !reduceMotion && (!target || target.visible !== false)
    }

    // --- the Hive comb -------------------------------------------------------------------------------
    readonly property var comb: Tokens.data.themes.hive.comb
    readonly property bool combMotion: hive && Preferences.combMotion && !reduceMotion && !Appearance.powerSaver
    readonly property color combLine: alpha(primary, dark ? comb.lineAlphaDark : comb.lineAlphaLight)
    readonly property color combGlow: dark ? Qt.rgba(1.0, 0.62, 0.18, comb.glowAlphaDark)
                                           : Qt.rgba(1.0, 0.72, 0.37, comb.glowAlphaLight)
    property real combTime: 0
    property bool combClockRunning: false
    property bool combPreviewShown: false

    // One timer drives every comb on screen, so two combs never redraw at twice the rate. Stopped, it keeps
    // its value and later carries on from it without a jump.
    readonly property Timer combClock: Timer {
        property real base: 0
        property real since: 0
        interval: theme.comb.frameMs
        repeat: true
        running: theme.combClockRunning
                 && (theme.combMotion
                     || (theme.combPreviewShown && !theme.reduceMotion && !Appearance.powerSaver))
        onRunningChanged: {
            if (running)
                since = Date.now()
            else
                base = theme.combTime
        }
        onTriggered: theme.combTime = base + (Date.now() - since) / 1000
    }

    // --- functions -----------------------------------------------------------------------------------
    function phonePalette(deviceId) {
        let scheme = null
        for (const entry of phoneSeeds) {
            if (entry && entry.scheme && (deviceId === "" || entry.id === deviceId)) {
                scheme = entry.scheme
                break
            }
        }
        return scheme ? scheme[dark ? "dark" : "light"] : null
    }

    function pill(height) {
        return inkstone ? shape.full : height / 2
    }

    function focusVisible(item) {
        if (item === null || item === undefined || !item.activeFocus)
            return false
        const reason = item.focusReason
        return reason === undefined || reason === Qt.TabFocusReason || reason === Qt.BacktabFocusReason
    }

    // The scheme of the first phone entry with a scheme whose id is `deviceId`, else of the first with one.
    function phoneScheme(deviceId) {
        if (deviceId !== "") {
            for (const entry of phoneSeeds) {
                if (entry && entry.scheme && entry.id === deviceId)
                    return entry.scheme
            }
        }
        for (const entry of phoneSeeds) {
            if (entry && entry.scheme)
                return entry.scheme
        }
        return null
    }

    function alpha(c, a) {
        const k = Qt.color(c)
        return Qt.rgba(k.r, k.g, k.b, a)
    }

    // An empty scheme counts as none.
    function schemeOrNone(scheme) {
        return scheme && Object.keys(scheme).length > 0 ? scheme : null
    }
}
