#include "qt/preferences.hpp"

#include "bridge/prefs.hpp"
#include "qt_app.hpp"
#include "settings.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <fstream>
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
    void TearDown() override {
        bridge::prefs::wait_for_saves();
        Preferences::useDataFolder({});
    }

    /// The file once every save started so far has landed.
    [[nodiscard]] settings::Settings stored() const {
        bridge::prefs::wait_for_saves();
        return settings::load(m_dir.path());
    }
    void write_file(const std::string& text) const {
        std::ofstream(m_dir.path() / std::string(settings::file_name)) << text;
    }

    TempDir m_dir;
};

TEST_F(PreferencesStore, AFreshObjectShowsTheDefaults) {
    const Preferences prefs;
    EXPECT_EQ(prefs.theme(), QStringLiteral("bloom"));
    EXPECT_EQ(prefs.seed(), QStringLiteral("wallpaper"));
    EXPECT_EQ(prefs.colorMode(), QStringLiteral("system"));
    EXPECT_EQ(prefs.continuityPhotoHotkey(), QStringLiteral("Ctrl+Alt+C"));
    EXPECT_EQ(prefs.continuityScanHotkey(), QStringLiteral("Ctrl+Alt+D"));
    EXPECT_EQ(prefs.commandPaletteHotkey(), QStringLiteral("Ctrl+Alt+Space"));
    EXPECT_EQ(prefs.shelfHotkey(), QStringLiteral("Ctrl+Alt+S"));
    EXPECT_EQ(prefs.localApiPort(), 53320);
    EXPECT_EQ(prefs.windowWidth(), 1120);
    EXPECT_EQ(prefs.windowHeight(), 740);
    EXPECT_FALSE(prefs.hasWindowPosition());
    EXPECT_EQ(prefs.updateChannel(), QStringLiteral("stable"));
    EXPECT_EQ(prefs.automationRulesJson(), QStringLiteral("[]"));
    EXPECT_TRUE(prefs.recordingsFolderIsDefault());
    EXPECT_FALSE(std::filesystem::exists(m_dir.path() / settings::file_name)) << "reading writes nothing";
}

TEST_F(PreferencesStore, WindowGeometryIsClampedStoredAndReadBack) {
    Preferences prefs;
    QSignalSpy width(&prefs, &Preferences::windowWidthChanged);
    prefs.saveWindowGeometry(QStringLiteral("Maker:Model:42"), true, -300, 120, 20000, 100, true);
    EXPECT_EQ(width.count(), 1);
    prefs.saveWindowGeometry(QStringLiteral("Maker:Model:42"), true, -300, 120, 20000, 100, true);
    EXPECT_EQ(width.count(), 1) << "the same geometry again changes nothing";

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

TEST_F(PreferencesStore, TheWalkthroughMarkIsStoredAndRestartedFromTheFirstStep) {
    Preferences prefs;
    QSignalSpy changed(&prefs, &Preferences::walkthroughCompletedChanged);
    prefs.setWalkthroughCompleted(true);
    prefs.setWalkthroughCompleted(true);
    EXPECT_EQ(changed.count(), 1) << "only a real change is signalled";
    prefs.setWalkthroughStep(4);
    EXPECT_TRUE(stored().walkthrough_completed);
    EXPECT_TRUE(Preferences().walkthroughCompleted()) << "a later object reads the file";

    prefs.restartWalkthrough();
    EXPECT_FALSE(prefs.walkthroughCompleted());
    EXPECT_EQ(prefs.walkthroughStep(), 0);
    EXPECT_FALSE(stored().walkthrough_completed);
    EXPECT_EQ(stored().walkthrough_step, 0);
}

TEST_F(PreferencesStore, TakesUpWhatOthersWroteToTheFileOnce) {
    Preferences prefs;
    QSignalSpy theme(&prefs, &Preferences::themeChanged);
    QSignalSpy walkthrough(&prefs, &Preferences::walkthroughCompletedChanged);
    QSignalSpy hotkey(&prefs, &Preferences::commandPaletteHotkeyChanged);
    // The core host marks the walkthrough done when it starts with a phone already paired.
    ASSERT_TRUE(settings::Writer(m_dir.path()).update([](settings::Settings& s) {
        s.theme = settings::ThemeChoice::Inkstone;
        s.walkthrough_completed = true;
        s.command_palette_hotkey = "Ctrl+Shift+P";
    }));
    prefs.reloadFromSettings();
    prefs.reloadFromSettings();
    EXPECT_EQ(prefs.theme(), QStringLiteral("inkstone"));
    EXPECT_TRUE(prefs.walkthroughCompleted());
    EXPECT_EQ(prefs.commandPaletteHotkey(), QStringLiteral("Ctrl+Shift+P"));
    EXPECT_EQ(theme.count(), 1);
    EXPECT_EQ(walkthrough.count(), 1);
    EXPECT_EQ(hotkey.count(), 1);
}

}  // namespace
}  // namespace vellumtide::desktop::qt
