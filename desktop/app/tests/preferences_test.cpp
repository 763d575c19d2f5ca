#include "qt/preferences.hpp"

#include "qt_app.hpp"
#include "settings.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <string>
#include <vector>

namespace vellumtide::desktop::qt {
namespace {

/// A data folder of its own for each test; the settings file in it is the preferences' store.
class PreferencesStore : public testing::Test {
protected:
    void SetUp() override {
        application();
        Preferences::useDataFolder(m_dir.path());
    }
    void TearDown() override { Preferences::useDataFolder({}); }

    [[nodiscard]] settings::Settings stored() const { return settings::load(m_dir.path()); }

    TempDir m_dir;
};

struct ThemeCase {
    std::string name;
    QString given;
    QString kept;
    settings::ThemeChoice stored;
};

class PreferencesThemes : public PreferencesStore, public testing::WithParamInterface<ThemeCase> {};

TEST_P(PreferencesThemes, AreReadLenientlyAndStored) {
    Preferences prefs;
    prefs.setTheme(GetParam().given);
    EXPECT_EQ(prefs.theme(), GetParam().kept);
    EXPECT_EQ(stored().theme, GetParam().stored);
    EXPECT_EQ(Preferences().theme(), GetParam().kept) << "a later object reads the file";
}

INSTANTIATE_TEST_SUITE_P(Texts, PreferencesThemes,
                         testing::ValuesIn(std::vector<ThemeCase>{
                             {"Hive", "hive", "hive", settings::ThemeChoice::Hive},
                             {"BlurryIsGlass", " Blurry ", "glass", settings::ThemeChoice::Glass},
                             {"UpperCaseInkstone", "INKSTONE", "inkstone", settings::ThemeChoice::Inkstone},
                             {"UnknownIsBloom", "sepia", "bloom", settings::ThemeChoice::Bloom},
                         }),
                         [](const auto& info) { return info.param.name; });

TEST_F(PreferencesStore, WindowGeometryIsClampedStoredAndReadBack) {
    Preferences prefs;
    QSignalSpy changed(&prefs, &Preferences::windowGeometryChanged);
    prefs.saveWindowGeometry(QStringLiteral("Maker:Model:42"), true, -300, 120, 20000, 100, true);
    EXPECT_EQ(changed.count(), 1);
    prefs.saveWindowGeometry(QStringLiteral("Maker:Model:42"), true, -300, 120, 20000, 100, true);
    EXPECT_EQ(changed.count(), 1) << "the same geometry again changes nothing";

    const Preferences later;
    EXPECT_EQ(later.windowScreen(), QStringLiteral("Maker:Model:42"));
    EXPECT_TRUE(later.hasWindowPosition());
    EXPECT_EQ(later.windowX(), -300);
    EXPECT_EQ(later.windowY(), 120);
    EXPECT_EQ(later.windowWidth(), Preferences::max_window_width);
    EXPECT_EQ(later.windowHeight(), Preferences::min_window_height);
    EXPECT_TRUE(later.windowMaximized());
}

TEST_F(PreferencesStore, AGeometryWithoutPositionOrScreenStoresNeither) {
    Preferences prefs;
    prefs.saveWindowGeometry(QStringLiteral("  "), false, 40, 50, 1000, 700, false);
    const settings::Settings s = stored();
    EXPECT_FALSE(s.window_screen.has_value());
    EXPECT_FALSE(s.window_x.has_value());
    EXPECT_FALSE(s.window_y.has_value());
    EXPECT_EQ(s.window_width, 1000u);
    EXPECT_FALSE(Preferences().hasWindowPosition());
}

TEST_F(PreferencesStore, WithoutADataFolderValuesLiveInMemory) {
    Preferences::useDataFolder({});
    Preferences prefs;
    prefs.setColorMode(QStringLiteral("Dark"));
    EXPECT_EQ(prefs.colorMode(), QStringLiteral("dark"));
    prefs.setColorMode(QStringLiteral("sepia"));
    EXPECT_EQ(prefs.colorMode(), QStringLiteral("system"));
    EXPECT_FALSE(std::filesystem::exists(m_dir.path() / settings::file_name));
}

TEST_F(PreferencesStore, TheWalkthroughMarkIsStoredAndRestartedFromTheFirstStep) {
    Preferences prefs;
    EXPECT_FALSE(prefs.walkthroughCompleted());
    QSignalSpy changed(&prefs, &Preferences::walkthroughCompletedChanged);
    prefs.setWalkthroughCompleted(true);
    prefs.setWalkthroughCompleted(true);
    EXPECT_EQ(changed.count(), 1) << "only a real change is signalled";
    EXPECT_TRUE(stored().walkthrough_completed);
    EXPECT_TRUE(Preferences().walkthroughCompleted()) << "a later object reads the file";

    ASSERT_TRUE(settings::Writer(m_dir.path()).update([](settings::Settings& s) { s.walkthrough_step = 4; }));
    prefs.restartWalkthrough();
    EXPECT_FALSE(prefs.walkthroughCompleted());
    EXPECT_EQ(changed.count(), 2);
    EXPECT_FALSE(stored().walkthrough_completed);
    EXPECT_EQ(stored().walkthrough_step, 0);
}

TEST_F(PreferencesStore, TakesUpWhatOthersWroteToTheFile) {
    Preferences prefs;
    QSignalSpy walkthrough(&prefs, &Preferences::walkthroughCompletedChanged);
    QSignalSpy hotkey(&prefs, &Preferences::commandPaletteHotkeyChanged);
    EXPECT_EQ(prefs.commandPaletteHotkey(), QStringLiteral("Ctrl+Alt+Space"));
    // The core host marks the walkthrough done when it starts with a phone already paired.
    ASSERT_TRUE(settings::Writer(m_dir.path()).update([](settings::Settings& s) {
        s.walkthrough_completed = true;
        s.command_palette_hotkey = "Ctrl+Shift+P";
    }));
    prefs.reloadFromSettings();
    EXPECT_TRUE(prefs.walkthroughCompleted());
    EXPECT_EQ(prefs.commandPaletteHotkey(), QStringLiteral("Ctrl+Shift+P"));
    prefs.reloadFromSettings();
    EXPECT_EQ(walkthrough.count(), 1);
    EXPECT_EQ(hotkey.count(), 1);
}

}  // namespace
}  // namespace vellumtide::desktop::qt
