import QtQuick
import QtTest
import app.vellumtide
import app.vellumtide.testing

// The theme's rules with branches: the effective seed and its colours, the role set in force, the dark and
// AMOLED flags, pills, the press scale, the shared comb clock and the focus rule.
TestCase {
    id: testCase
    name: "Theme"
    when: windowShown

    readonly property string honeyLightPrimary: Tokens.data.themes.bloom.seeds.honey.light.primary
    property string phoneScheme: Fixture.schemeJson("#2E7D32")
    property string otherPhoneScheme: Fixture.schemeJson("#C2185B")
    property string wallpaperScheme: Fixture.schemeJson("#1565C0")
    property string artworkScheme: Fixture.schemeJson("#6A1B9A")

    function init() {
        Preferences.theme = "bloom"
        Preferences.colorMode = "light"
        Preferences.seed = "honey"
        Preferences.amoled = false
        Preferences.combMotion = true
        Fixture.setSystemDark(Appearance, false)
        Fixture.setReduceMotion(Appearance, false)
        Fixture.setPowerSaver(Appearance, false)
        Fixture.setWallpaperColors(Appearance, "")
        Fixture.setPhoneColors(Appearance, "")
        Fixture.setActiveColors(MediaList, "")
        Theme.combClockRunning = false
        Theme.combPreviewShown = false
    }

    function phones(entries) {
        return JSON.stringify(entries.map(e => ({ id: e.id, key: e.id, name: e.id, label: e.id,
                                                  hasAccent: e.scheme !== null,
                                                  scheme: e.scheme === null ? null : JSON.parse(e.scheme) })))
    }

    function test_seed_data() {
        return [
            { tag: "preset", seed: "lavender", wallpaper: false, artwork: false, phones: [], want: "lavender", colours: "lavender" },
            { tag: "unknown preset falls back to honey", seed: "teal", wallpaper: true, artwork: false, phones: [], want: "honey", colours: "honey" },
            { tag: "empty seed falls back to honey", seed: "", wallpaper: false, artwork: false, phones: [], want: "honey", colours: "honey" },
            { tag: "artwork playing", seed: "artwork", wallpaper: true, artwork: true, phones: [], want: "artwork", colours: "artwork" },
            { tag: "artwork missing, wallpaper known", seed: "artwork", wallpaper: true, artwork: false, phones: [], want: "wallpaper", colours: "wallpaper" },
            { tag: "artwork and wallpaper missing", seed: "artwork", wallpaper: false, artwork: false, phones: [], want: "honey", colours: "honey" },
            { tag: "wallpaper known", seed: "wallpaper", wallpaper: true, artwork: false, phones: [], want: "wallpaper", colours: "wallpaper" },
            { tag: "wallpaper missing", seed: "wallpaper", wallpaper: false, artwork: false, phones: [], want: "honey", colours: "honey" },
            { tag: "named phone with scheme", seed: "phone:b", wallpaper: true, artwork: false,
              phones: [{ id: "a", scheme: "other" }, { id: "b", scheme: "phone" }], want: "phone:b", colours: "phone" },
            { tag: "named phone without scheme takes another phone's", seed: "phone:b", wallpaper: true, artwork: false,
              phones: [{ id: "b", scheme: null }, { id: "a", scheme: "other" }], want: "phone:b", colours: "other" },
            { tag: "any phone", seed: "phone", wallpaper: true, artwork: false,
              phones: [{ id: "a", scheme: null }, { id: "b", scheme: "phone" }], want: "phone", colours: "phone" },
            { tag: "no phone has a scheme", seed: "phone", wallpaper: true, artwork: false,
              phones: [{ id: "a", scheme: null }], want: "wallpaper", colours: "wallpaper" },
            { tag: "no phone and no wallpaper", seed: "phone:a", wallpaper: false, artwork: false, phones: [], want: "honey", colours: "honey" }
        ]
    }

    function test_seed(row) {
        const schemes = { phone: phoneScheme, other: otherPhoneScheme }
        Fixture.setWallpaperColors(Appearance, row.wallpaper ? wallpaperScheme : "")
        Fixture.setActiveColors(MediaList, row.artwork ? artworkScheme : "")
        Fixture.setPhoneColors(Appearance, row.phones.length === 0 ? ""
            : phones(row.phones.map(p => ({ id: p.id, scheme: p.scheme === null ? null : schemes[p.scheme] }))))
        Preferences.seed = row.seed
        compare(Theme.seed, row.want)
        const expected = {
            artwork: JSON.parse(artworkScheme).light.primary,
            wallpaper: JSON.parse(wallpaperScheme).light.primary,
            phone: JSON.parse(phoneScheme).light.primary,
            other: JSON.parse(otherPhoneScheme).light.primary
        }
        const want = expected[row.colours] !== undefined ? expected[row.colours]
                                                          : Tokens.data.themes.bloom.seeds[row.colours].light.primary
        compare(String(Theme.primary).toUpperCase(), want)
    }

    // The schemes the core derives reach the interface unchanged: every role of the wallpaper's scheme.
    function test_core_scheme_is_the_palette() {
        Fixture.setWallpaperColors(Appearance, wallpaperScheme)
        Preferences.seed = "wallpaper"
        const scheme = JSON.parse(wallpaperScheme)
        for (const mode of ["light", "dark"]) {
            Preferences.colorMode = mode
            compare(String(Theme.surface).toUpperCase(), scheme[mode].surface, mode)
            compare(String(Theme.surfaceContent).toUpperCase(), scheme[mode].onSurface, mode)
            compare(String(Theme.primaryContainerContent).toUpperCase(), scheme[mode].onPrimaryContainer, mode)
        }
    }

    function test_unparsable_artwork_counts_as_none() {
        Fixture.setActiveColors(MediaList, "{not json")
        Preferences.seed = "artwork"
        compare(Theme.artworkSeed, null)
        compare(Theme.seed, "honey")
    }

    function test_palette_data() {
        return [
            { tag: "hive light ignores the seed", theme: "hive", mode: "light", variant: ["hive", "wax"] },
            { tag: "hive dark", theme: "hive", mode: "dark", variant: ["hive", "comb"] },
            { tag: "inkstone light", theme: "inkstone", mode: "light", variant: ["inkstone", "paper"] },
            { tag: "inkstone dark", theme: "inkstone", mode: "dark", variant: ["inkstone", "slate"] },
            { tag: "bloom dark", theme: "bloom", mode: "dark", variant: null },
            { tag: "blurry is glass", theme: "blurry", mode: "light", variant: null }
        ]
    }

    function test_palette(row) {
        Preferences.seed = "lavender"
        Preferences.theme = row.theme
        Preferences.colorMode = row.mode
        compare(Theme.seed, "lavender")
        const want = row.variant ? Tokens.data.themes[row.variant[0]].variants[row.variant[1]]
                                 : Tokens.data.themes.bloom.seeds.lavender[row.mode]
        compare(String(Theme.primary).toUpperCase(), want.primary)
        compare(String(Theme.surface).toUpperCase(), want.surface)
        compare(Theme.glass, row.theme === "blurry")
    }

    function test_dark_follows_the_system() {
        Preferences.colorMode = "system"
        verify(!Theme.dark)
        Fixture.setSystemDark(Appearance, true)
        verify(Theme.dark)
        Preferences.colorMode = "light"
        verify(!Theme.dark)
    }

    function test_amoled_data() {
        return [
            { tag: "black seed, dark", theme: "bloom", seed: "black", mode: "dark", want: true, border: "#1d1f27" },
            { tag: "black seed, light", theme: "bloom", seed: "black", mode: "light", want: false, border: "#00000000" },
            { tag: "other seed, dark", theme: "bloom", seed: "honey", mode: "dark", want: false, border: "#00000000" },
            { tag: "inkstone dark", theme: "inkstone", seed: "honey", mode: "dark", want: true, border: "#22242c" },
            { tag: "glass with black seed", theme: "glass", seed: "black", mode: "dark", want: true, border: "#14ffffff" }
        ]
    }

    function test_amoled(row) {
        Preferences.theme = row.theme
        Preferences.seed = row.seed
        Preferences.colorMode = row.mode
        Preferences.amoled = true
        compare(Theme.amoled, row.want)
        compare(String(Theme.surface) === "#000000", row.want)
        compare(String(Theme.cardBorder), row.border)
    }

    function test_pill_and_press_scale() {
        for (const t of ["bloom", "glass", "hive"]) {
            Preferences.theme = t
            compare(Theme.pill(40), 20, t)
        }
        Preferences.theme = "inkstone"
        compare(Theme.pill(40), 3)
        compare(Theme.pressScale, 0.97)
        Fixture.setReduceMotion(Appearance, true)
        compare(Theme.pressScale, 1)
    }

    function test_caption_icon_font_without_fluent_icons() {
        compare(Theme.captionIconFont, "Segoe MDL2 Assets")
    }

    function test_comb_clock_resumes_where_it_stopped() {
        Preferences.theme = "hive"
        Theme.combTime = 0
        Theme.combClockRunning = true
        tryVerify(() => Theme.combTime > 0.2, 3000)
        Theme.combClockRunning = false
        const held = Theme.combTime
        Fixture.setReduceMotion(Appearance, true)
        Theme.combClockRunning = true
        verify(!Theme.combClock.running)
        compare(Theme.combTime, held)
        Fixture.setReduceMotion(Appearance, false)
        verify(Theme.combClock.running)
        tryVerify(() => Theme.combTime > held, 3000)
        verify(Theme.combTime < held + 1, "the clock carried on from where it stopped, not from the wall clock")
    }

    function test_comb_preview_runs_with_the_switch_off() {
        Preferences.theme = "bloom"
        Preferences.combMotion = false
        Theme.combClockRunning = true
        verify(!Theme.combClock.running)
        Theme.combPreviewShown = true
        verify(Theme.combClock.running)
        Fixture.setPowerSaver(Appearance, true)
        verify(!Theme.combClock.running)
    }

    Item {
        id: focusHolder
        width: 10
        height: 10
        activeFocusOnTab: true
        property int focusReason: Qt.OtherFocusReason
    }

    function test_focus_visible_data() {
        return [
            { tag: "tab", reason: Qt.TabFocusReason, want: true },
            { tag: "backtab", reason: Qt.BacktabFocusReason, want: true },
            { tag: "mouse", reason: Qt.MouseFocusReason, want: false },
            { tag: "other", reason: Qt.OtherFocusReason, want: false }
        ]
    }

    function test_focus_visible(row) {
        focusHolder.forceActiveFocus()
        focusHolder.focusReason = row.reason
        compare(Theme.focusVisible(focusHolder), row.want)
        compare(Theme.focusVisible(null), false)
    }
}
