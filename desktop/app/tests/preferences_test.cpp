/*
 * Each test drives preference sections over a temporary folder and checks properties, signal
 * counts and the settings file. Changes leave a section through a setter, called from C++ or QML,
 * and pass through the shared saver and store to disk, partly on other threads, so the file is
 * normally read only after waiting for the saves. Changes come in the other way when the store is
 * updated directly and the sections are told to reload, or when the core host sends a settings
 * notice. All sections of a test share one settings folder object, so they see the same record and
 * the same order of saves.
 */
#include "shell/preferences.hpp"
#include "bridge/app.hpp"
#include "qt/engine_parts.hpp"

#include "automations/automation_preferences.hpp"
#include "bridge/prefs.hpp"
#include "guide/walkthrough_preferences.hpp"
#include "hotkeys/hotkey_preferences.hpp"
#include "shell/window_preferences.hpp"
#include "updater/update_preferences.hpp"
#include "core_host/core_host.hpp"
#include "qt_app.hpp"
#include "recordings/received_recordings.hpp"
#include "base/settings.hpp"
#include "base/autostart.hpp"
#include "temp_dir.hpp"

#include "vellumtide/core/store/store.hpp"
#include "vellumtide/runtime/runtime.hpp"
#include "vellumtide/test_support/test_node.hpp"
#include "vellumtide/windows/registry.hpp"

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QUrl>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace vellumtide::desktop::qt {
using shell::Preferences;
namespace {

using bridge::prefs::SettingsFolder;
using bridge::prefs::settings_folder_part;
using automations::AutomationPreferences;
using guide::WalkthroughPreferences;
using hotkeys::HotkeyPreferences;
using shell::WindowPreferences;
using updater::UpdatePreferences;

/// A data folder of its own for each test; the settings file in it is the preferences' store.
class PreferencesStore : public testing::Test {
protected:
    void SetUp() override {
        application();
    }
    // Runs after the test body's own objects are gone but before the fixture's members are
    // destroyed, so a save still under way ends while the folder it writes to exists.
    void TearDown() override { m_saver->wait_for_saves(); }
    /// A context over `host` whose sections read and write this test's folder.
    [[nodiscard]] DesktopContext context_over(core_host::CoreHost& host) const {
        // The context taken from the host is pointed at the fixture's folder object. stored()
        // waits on m_saver alone, so a section saving through another saver could still be writing
        // when the file is read.
        auto context = DesktopContext::of(host);
        context.settings_folder = m_folder;
        return context;
    }

    /// The file once every save started so far has landed.
    [[nodiscard]] settings::Settings stored() const {
        // The file is loaded from disk and not asked of m_store, whose record in memory could show
        // a value that never reached the file.
        m_saver->wait_for_saves();
        return settings::load(m_dir.path());
    }
    // Replaces the whole file behind the store's back, as an outside program would. The stream is
    // a temporary, so the text is flushed and the file closed before the next statement runs.
    void write_file(const std::string& text) const {
        std::ofstream(m_dir.path() / std::string(settings::file_name)) << text;
    }

    // The order of these members matters: each is built from the ones above it, and they are
    // destroyed in reverse, so the folder on disk goes last.
    TempDir m_dir;
    const std::shared_ptr<settings::Store> m_store = std::make_shared<settings::Store>(m_dir.path());
    const std::shared_ptr<bridge::prefs::Saver> m_saver = std::make_shared<bridge::prefs::Saver>(m_store);
    const std::shared_ptr<SettingsFolder> m_folder = std::make_shared<SettingsFolder>(m_store, nullptr, m_saver);
};

// No file exists yet, so what shows here comes from the built-in defaults. They are written out as
// literals so that changing a default by accident fails the test.
TEST_F(PreferencesStore, AFreshObjectShowsTheDefaults) {
    const Preferences prefs(m_folder);
    const HotkeyPreferences hotkeys(m_folder);
    const WindowPreferences window(m_folder);
    const UpdatePreferences updates(m_folder);
    const AutomationPreferences automations(m_folder);
    EXPECT_EQ(prefs.theme(), QStringLiteral("bloom"));
    EXPECT_EQ(prefs.seed(), QStringLiteral("wallpaper"));
    EXPECT_EQ(prefs.colorMode(), QStringLiteral("system"));
    EXPECT_EQ(hotkeys.continuityPhotoHotkey(), QStringLiteral("Ctrl+Alt+C"));
    EXPECT_EQ(hotkeys.continuityScanHotkey(), QStringLiteral("Ctrl+Alt+D"));
    EXPECT_EQ(hotkeys.commandPaletteHotkey(), QStringLiteral("Ctrl+Alt+Space"));
    EXPECT_EQ(hotkeys.shelfHotkey(), QStringLiteral("Ctrl+Alt+S"));
    EXPECT_EQ(prefs.localApiPort(), 53320);
    EXPECT_EQ(window.windowWidth(), 1120);
    EXPECT_EQ(window.windowHeight(), 740);
    EXPECT_FALSE(window.hasWindowPosition());
    EXPECT_EQ(updates.updateChannel(), QStringLiteral("stable"));
    EXPECT_TRUE(automations.automationRules().isEmpty());
    EXPECT_TRUE(prefs.recordingsFolderIsDefault());
    EXPECT_FALSE(std::filesystem::exists(m_dir.path() / settings::file_name)) << "reading writes nothing";
}

TEST_F(PreferencesStore, WindowGeometryIsClampedStoredAndReadBack) {
    WindowPreferences prefs(m_folder);
    QSignalSpy width(&prefs, &WindowPreferences::windowWidthChanged);
    // The width 20000 is cut to the maximum and the height 100 raised to the minimum, while x =
    // -300 is kept: a window on a screen left of the main one has a negative position.
    prefs.saveWindowGeometry(QStringLiteral("Maker:Model:42"), true, -300, 120, 20000, 100, true);
    EXPECT_EQ(width.count(), 1);
    // The comparison has to be made with the clamped width. Comparing the raw 20000 with the
    // stored maximum would find a difference on each call and signal again.
    prefs.saveWindowGeometry(QStringLiteral("Maker:Model:42"), true, -300, 120, 20000, 100, true);
    EXPECT_EQ(width.count(), 1) << "the same geometry again changes nothing";

    const WindowPreferences later(m_folder);
    EXPECT_EQ(later.windowScreen(), QStringLiteral("Maker:Model:42"));
    EXPECT_TRUE(later.hasWindowPosition());
    EXPECT_EQ(later.windowX(), -300);
    EXPECT_EQ(later.windowY(), 120);
    EXPECT_EQ(later.windowWidth(), WindowPreferences::max_window_width);
    EXPECT_EQ(later.windowHeight(), WindowPreferences::min_window_height);
    EXPECT_TRUE(later.windowMaximized());
}

TEST_F(PreferencesStore, AGeometryWithoutPositionOrScreenStoresNeither) {
    WindowPreferences prefs(m_folder);
    // A screen name of blanks counts as no name, and the false after it says that 40 and 50 are
    // not a position. The fields must stay empty instead of becoming 0, because 0,0 is a real
    // place on the screen.
    prefs.saveWindowGeometry(QStringLiteral("  "), false, 40, 50, 1000, 700, false);
    const settings::Settings s = stored();
    EXPECT_FALSE(s.window_screen.has_value());
    EXPECT_FALSE(s.window_x.has_value());
    EXPECT_FALSE(s.window_y.has_value());
    EXPECT_EQ(s.window_width, 1000u);
    EXPECT_FALSE(WindowPreferences(m_folder).hasWindowPosition());
}

TEST_F(PreferencesStore, TheWalkthroughMarkIsStoredAndRestartedFromTheFirstStep) {
    WalkthroughPreferences prefs(m_folder);
    QSignalSpy changed(&prefs, &WalkthroughPreferences::walkthroughCompletedChanged);
    prefs.setWalkthroughCompleted(true);
    prefs.setWalkthroughCompleted(true);
    EXPECT_EQ(changed.count(), 1) << "only a real change is signalled";
    prefs.setWalkthroughStep(4);
    EXPECT_TRUE(stored().walkthrough_completed);
    EXPECT_TRUE(WalkthroughPreferences(m_folder).walkthroughCompleted()) << "a later object reads the file";

    // Restarting resets two fields together: the mark goes from true to false and the step from 4
    // to 0. Clearing only the mark would leave the walkthrough at step 4.
    prefs.restartWalkthrough();
    EXPECT_FALSE(prefs.walkthroughCompleted());
    EXPECT_EQ(prefs.walkthroughStep(), 0);
    EXPECT_FALSE(stored().walkthrough_completed);
    EXPECT_EQ(stored().walkthrough_step, 0);
}

TEST_F(PreferencesStore, TakesUpWhatOthersWroteToTheFileOnce) {
    Preferences prefs(m_folder);
    WalkthroughPreferences marks(m_folder);
    HotkeyPreferences hotkeys(m_folder);
    QSignalSpy theme(&prefs, &Preferences::themeChanged);
    QSignalSpy walkthrough(&marks, &WalkthroughPreferences::walkthroughCompletedChanged);
    QSignalSpy hotkey(&hotkeys, &HotkeyPreferences::commandPaletteHotkeyChanged);
    // The core host marks the walkthrough done when it starts with a phone already paired.
    ASSERT_TRUE(m_store->update([](settings::Settings& s) {
        s.theme = settings::ThemeChoice::Inkstone;
        s.walkthrough_completed = true;
        s.command_palette_hotkey = "Ctrl+Shift+P";
    }));
    // The update above went straight to the store, so the sections still show their old values
    // until this call. The second call finds the properties equal to the record, which is why each
    // spy below counts one signal and not two.
    m_folder->reloadAll();
    m_folder->reloadAll();
    EXPECT_EQ(prefs.theme(), QStringLiteral("inkstone"));
    EXPECT_TRUE(marks.walkthroughCompleted());
    EXPECT_EQ(hotkeys.commandPaletteHotkey(), QStringLiteral("Ctrl+Shift+P"));
    EXPECT_EQ(theme.count(), 1);
    EXPECT_EQ(walkthrough.count(), 1);
    EXPECT_EQ(hotkey.count(), 1);
}

TEST_F(PreferencesStore, AChangeMadeFromQmlLandsInTheSettingsFile) {
    QQmlEngine engine;
    // The part is given before the component is created, because Component.onCompleted runs inside
    // create() and writes to the preference singletons there. They need this test's folder by
    // then.
    give_part(engine, settings_folder_part, m_folder);
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData(R"(import QtQuick
import app.vellumtide
Item {
    Component.onCompleted: {
        Preferences.colorMode = "dark"
        Preferences.batteryFullThreshold = 80
        ClipboardPreferences.autoCopyOtp = true
        HotkeyPreferences.shelfHotkey = "Ctrl+Alt+H"
        AutomationPreferences.addAutomationRule(" phone_disconnected ", "lock_pc", "")
    }
})",
                      QUrl());
    // create() hands the object to the caller. Declared after the engine, the pointer is destroyed
    // first, so the item never outlives its engine.
    std::unique_ptr<QObject> item(component.create());
    ASSERT_TRUE(item) << component.errorString().toStdString();
    const settings::Settings s = stored();
    EXPECT_EQ(s.color_mode, settings::ColorMode::Dark);
    EXPECT_EQ(s.battery_full_threshold, 80);
    EXPECT_TRUE(s.auto_copy_otp);
    EXPECT_EQ(s.shelf_hotkey, "Ctrl+Alt+H");
    ASSERT_EQ(s.automation_rules.size(), 1u);
    // The trigger was given as " phone_disconnected " and is stored trimmed. The name was left
    // empty, so one is made from the trigger and the action, joined by an arrow.
    EXPECT_EQ(s.automation_rules[0].trigger, "phone_disconnected");
    EXPECT_EQ(s.automation_rules[0].name, "phone_disconnected \u2192 lock_pc");
}

// What follows the saved settings beyond the sections (the program hands the local API's refresh over) is told
// of each save a change from QML makes, and of none while nothing changes.
TEST_F(PreferencesStore, ASaveFromQmlTellsWhatFollowsTheSettings) {
    QQmlEngine engine;
    give_part(engine, settings_folder_part, m_folder);
    int told = 0;
    give_part(engine, bridge::prefs::settings_saved_part,
              std::make_shared<bridge::prefs::SettingsSaved>([&told] { ++told; }));
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData(R"(import QtQuick
import app.vellumtide
Item {
    function setPort(port) { Preferences.localApiPort = port }
})",
                      QUrl());
    std::unique_ptr<QObject> item(component.create());
    ASSERT_TRUE(item) << component.errorString().toStdString();
    // An untyped parameter of a QML function is a QVariant to the meta-object system, so the
    // argument must be passed as one or the call finds no match. The default port is 53320, which
    // makes 53321 a real change.
    QMetaObject::invokeMethod(item.get(), "setPort", Q_ARG(QVariant, 53321));
    EXPECT_EQ(stored().local_api_port, 53321);
    EXPECT_EQ(told, 1);
    // The property already holds 53321, so no save starts and the count stays at 1. The next call,
    // with 53400, brings it to 2.
    QMetaObject::invokeMethod(item.get(), "setPort", Q_ARG(QVariant, 53321));
    EXPECT_EQ(told, 1);
    QMetaObject::invokeMethod(item.get(), "setPort", Q_ARG(QVariant, 53400));
    EXPECT_EQ(stored().local_api_port, 53400);
    EXPECT_EQ(told, 2);
}

// Out-of-range values of the file are shown as they are used, and saved so.
TEST_F(PreferencesStore, EdgeValuesOfTheFileReadAsTheirDefaultsOrLimits) {
    // Values with a range go to the nearest limit: threshold 20 becomes 50 and step 200 becomes 6.
    // A port of 0 has no useful neighbour and falls back to its default. The retention days, 2^32
    // - 1 in the file, are cut to 2^31 - 1, the largest value a 32-bit signed int holds.
    write_file(R"({"localApiPort":0,"batteryFullThreshold":20,"walkthroughStep":200,)"
               R"("timelineRetentionDays":4294967295,"obsPort":0,"theme":"Blurry","windowX":5})");
    Preferences prefs(m_folder);
    EXPECT_EQ(prefs.localApiPort(), 53320);
    EXPECT_EQ(prefs.batteryFullThreshold(), 50);
    EXPECT_EQ(WalkthroughPreferences(m_folder).walkthroughStep(), 6);
    EXPECT_EQ(prefs.timelineRetentionDays(), 2147483647);
    EXPECT_EQ(prefs.obsPort(), 4455);
    // A theme name that is not known reads as glass, which differs from the bloom shown when the
    // file names no theme at all.
    EXPECT_EQ(prefs.theme(), QStringLiteral("glass"));
    // The file holds windowX but no windowY, and half a position counts as none.
    EXPECT_FALSE(WindowPreferences(m_folder).hasWindowPosition());

    write_file(R"({"batteryFullThreshold":255})");
    EXPECT_EQ(Preferences(m_folder).batteryFullThreshold(), 100);

    // What QML writes stays in the property; the file gets the value in use.
    prefs.setBatteryFullThreshold(30);
    // 70000 is above 65535, the highest port number, and is saved as the default 53320 instead of
    // being cut to the highest port.
    prefs.setLocalApiPort(70000);
    EXPECT_EQ(prefs.batteryFullThreshold(), 30);
    const settings::Settings s = stored();
    EXPECT_EQ(s.battery_full_threshold, 50);
    EXPECT_EQ(s.local_api_port, 53320);
}

TEST_F(PreferencesStore, AWalkthroughStepBeyondTheLastIsClampedAndSavedOnce) {
    WalkthroughPreferences prefs(m_folder);
    QSignalSpy step(&prefs, &WalkthroughPreferences::walkthroughStepChanged);
    // The setter first takes 9 and signals, then corrects itself to 6 and signals again, so a
    // listener can see the 9 for a moment. Only the corrected step reaches the file.
    prefs.setWalkthroughStep(9);
    EXPECT_EQ(prefs.walkthroughStep(), 6);
    EXPECT_EQ(step.count(), 2) << "once for 9, once for the clamped 6";
    EXPECT_EQ(stored().walkthrough_step, 6);
    prefs.setWalkthroughStep(-3);
    EXPECT_EQ(prefs.walkthroughStep(), 0);
}

TEST_F(PreferencesStore, AnUpdateChannelOtherThanTheTwoIsNotSaved) {
    UpdatePreferences prefs(m_folder);
    // The channel name is compared with its case, so the capital N makes it an unknown name and
    // nothing is written. The recordings format, in contrast, is accepted in any case.
    prefs.setUpdateChannel(QStringLiteral("Nightly"));
    EXPECT_FALSE(std::filesystem::exists(m_dir.path() / settings::file_name));
    prefs.setUpdateChannel(QStringLiteral("nightly"));
    EXPECT_EQ(stored().update_channel, "nightly");
}

// Another part of the program writes one field and says so; the property follows once, and the preferences'
// own save keeps what the other writer put in fields the preferences do not hold.
TEST_F(PreferencesStore, AnotherModulesChangeReachesThePropertyOnceAndStays) {
    auto host = bridge::app::linked(core_host::CoreHost::create(m_dir.path()));
    ASSERT_TRUE(host);
    {
        // The inner block ends the preferences before the host whose context they were built from.
        Preferences prefs(context_over(**host));
        QSignalSpy theme(&prefs, &Preferences::themeChanged);
        ASSERT_TRUE(process_until([] { return true; }));
        ASSERT_TRUE(m_store->update([](settings::Settings& s) {
            s.theme = settings::ThemeChoice::Hive;
            s.webcam_camera = "front";
        }));
        (*host)->notify(state::mask_settings);
        (*host)->notify(state::mask_settings);
        // wait() runs the event loop until the first signal, with 20 seconds as the upper limit.
        // Two notices were sent, so more events are processed before the count is checked: a
        // second refresh with nothing new must not signal again.
        ASSERT_TRUE(theme.wait(20000)) << "the refresh came";
        ASSERT_TRUE(process_until([&] { return true; }));
        EXPECT_EQ(prefs.theme(), QStringLiteral("hive"));
        EXPECT_EQ(theme.count(), 1);

        // The save this starts may write only the fields that the preferences hold. Writing a
        // whole snapshot would put back an old webcam_camera.
        prefs.setAmoled(true);
        const settings::Settings s = stored();
        EXPECT_TRUE(s.amoled);
        EXPECT_EQ(s.theme, settings::ThemeChoice::Hive);
        EXPECT_EQ(s.webcam_camera, "front") << "a field the preferences don't hold is kept";
    }
}

// A refresh takes the record this process keeps of the file, not the file: a file damaged from outside
// meanwhile does not undo what was saved.
TEST_F(PreferencesStore, ARefreshReadsTheRecordInMemoryNotTheFile) {
    Preferences prefs(m_folder);
    WalkthroughPreferences marks(m_folder);
    ASSERT_TRUE(m_store->update([](settings::Settings& s) {
        s.theme = settings::ThemeChoice::Inkstone;
        s.walkthrough_step = 3;
    }));
    // The text cannot be parsed, so a refresh that went to the file could find neither the theme
    // nor the step saved just above.
    write_file("{ not the settings");
    m_folder->reloadAll();
    EXPECT_EQ(prefs.theme(), QStringLiteral("inkstone"));
    EXPECT_EQ(marks.walkthroughStep(), 3);
}

// Two objects save different fields at once; whichever save reaches the file first, both land. A field both
// hold keeps the newer value.
TEST_F(PreferencesStore, SavesOfDifferentFieldsLandWhicheverComesFirst) {
    // A save carries a snapshot and the set of fields it may write. The other fields of the
    // snapshot are ignored: `second` holds the default amoled, but its set names only seed and
    // theme.
    settings::FieldSet amoled;
    amoled.set(*settings::field_index("amoled"));
    settings::FieldSet seed_and_theme;
    seed_and_theme.set(*settings::field_index("seed"));
    seed_and_theme.set(*settings::field_index("theme"));
    settings::Settings first;
    first.amoled = true;
    settings::Settings second;
    second.seed = "later";
    second.theme = settings::ThemeChoice::Hive;
    settings::Settings third;
    third.theme = settings::ThemeChoice::Glass;
    settings::FieldSet theme;
    theme.set(*settings::field_index("theme"));
    // Generations give the order in which the changes were made, whatever order the saves arrive
    // in. Here the newest is saved first and the two older ones follow.
    const auto older = m_saver->next_generation();
    const auto older_theme = m_saver->next_generation();
    const auto newer = m_saver->next_generation();
    // The generation is compared field by field. After this save amoled has had no newer writer,
    // so the older save of it lands, while theme already holds Hive from a newer generation and
    // the late Glass is dropped.
    m_saver->save_settings(newer, {second, seed_and_theme});
    m_saver->save_settings(older, {first, amoled});
    m_saver->save_settings(older_theme, {third, theme});
    const settings::Settings s = stored();
    EXPECT_TRUE(s.amoled) << "the older save of another field landed";
    EXPECT_EQ(s.seed, "later");
    EXPECT_EQ(s.theme, settings::ThemeChoice::Hive) << "the older theme came last and was dropped";
    // Asked as of `newer`, amoled still counts as unwritten, because its only save had an older
    // generation. Seed and theme were written by `newer` itself, so the next check finds none
    // left.
    EXPECT_TRUE(m_saver->unwritten(amoled | seed_and_theme, newer).test(
        *settings::field_index("amoled")));
    EXPECT_TRUE(m_saver->unwritten(seed_and_theme, newer).none());
}

// A refresh that comes while this object's own change is still being written must not undo that change.
TEST_F(PreferencesStore, ARefreshDuringItsOwnSaveKeepsTheChange) {
    Preferences prefs(m_folder);
    // The race depends on timing, so it is tried 20 times. The theme alternates because setting
    // the same one again would be no change and would start no save.
    for (int i = 0; i < 20; ++i) {
        const QString theme = i % 2 == 0 ? QStringLiteral("hive") : QStringLiteral("inkstone");
        prefs.setTheme(theme);
        // At this moment the store's record may still hold the previous theme, so the reload has
        // to leave alone a field whose own save has not landed.
        prefs.reloadFromSettings();
        ASSERT_EQ(prefs.theme(), theme) << "round " << i;
    }
}

// New recordings follow the page's format and folder as they are set, whatever the file says until it is written
// again: here a file older than the change that names another format and folder.
TEST_F(PreferencesStore, TheRecordingsFormatAndFolderReachNewRecordingsAsTheyAreSet) {
    // The page reaches the choices through its engine, as in the program.
    QQmlEngine engine;
    const auto choices = std::make_shared<recordings::Choices>();
    give_part(engine, recordings::qml_part, choices);
    Preferences prefs(m_folder);
    // An object made in C++ has no QML context. Setting one lets the preferences find their
    // engine, and through it the shared choices, so it must happen before the first setter.
    QQmlEngine::setContextForObject(&prefs, engine.rootContext());
    const auto file = m_dir.path() / std::string(settings::file_name);
    // Waits for the saves first, since a late one would replace the planted file. The file is then
    // dated an hour back, so it is clearly older than the choice just made, and mp3 or /nowhere in
    // a result would show that the file was followed.
    const auto stale_file = [&] {
        m_saver->wait_for_saves();
        write_file(R"({"recordingsFormat": "mp3", "recordingsFolder": "/nowhere"})");
        std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    };
    struct Case {
        QString text;
        settings::RecordingFormat format;
    };
    // The format text is trimmed and read in any case, so " FLAC " gives Flac. A name that is not
    // known, such as "ogg", gives M4a.
    for (const auto& c : {Case{QStringLiteral(" FLAC "), settings::RecordingFormat::Flac},
                          Case{QStringLiteral("wav"), settings::RecordingFormat::Wav},
                          Case{QStringLiteral("ogg"), settings::RecordingFormat::M4a}}) {
        prefs.setRecordingsFormat(c.text);
        stale_file();
        EXPECT_EQ(choices->destination(m_dir.path()).format, c.format) << c.text.toStdString();
    }
    const auto chosen = m_dir.path() / "Voice notes";
    // The folder arrives as a file URL and has to come out as the plain local path, including the
    // space in its name.
    prefs.chooseRecordingsFolder(QUrl::fromLocalFile(QString::fromStdString(chosen.string())).toString());
    stale_file();
    EXPECT_EQ(choices->destination(m_dir.path()).folder, chosen);
    // After the reset the default folder must be used at once, although the file still names
    // /nowhere.
    prefs.resetRecordingsFolder();
    stale_file();
    EXPECT_EQ(choices->destination(m_dir.path()).folder, recordings::default_folder(m_dir.path()));
}

// The device lists read nicknames from the file when told the devices changed: the file has it by then.
TEST_F(PreferencesStore, ANicknameIsInTheFileBeforeTheListsAreToldAndABlankOneRemovesIt) {
    const std::string id = "ybndrfg8ejkmcpqxot1uwisza345h769ybndrfg8ejkmcpqxot1u";
    Preferences prefs(m_folder);
    prefs.setNickname(QString::fromStdString(id), QStringLiteral("  Work phone "));
    EXPECT_EQ(settings::load(m_dir.path()).device_nicknames[id], "Work phone") << "no wait for a save";
    EXPECT_EQ(prefs.nicknameOf(QString::fromStdString(id)), QStringLiteral("Work phone"));
    // A name of blanks is empty once trimmed. The entry is removed instead of being stored as an
    // empty name.
    prefs.setNickname(QString::fromStdString(id), QStringLiteral("   "));
    EXPECT_FALSE(settings::load(m_dir.path()).device_nicknames.contains(id));
    EXPECT_TRUE(prefs.nicknameOf(QString::fromStdString(id)).isEmpty());
}

// Saves run on threads of their own; whichever order they reach the file in, the newest snapshot stays, and a
// field another writer changed meanwhile is not lost.
TEST_F(PreferencesStore, RacingSavesKeepTheNewerSnapshotAndLoseNothing) {
    settings::FieldSet fields;
    fields.set(*settings::field_index("theme"));
    fields.set(*settings::field_index("amoled"));
    settings::Settings older;
    older.theme = settings::ThemeChoice::Hive;
    settings::Settings newer;
    newer.theme = settings::ThemeChoice::Inkstone;
    newer.amoled = true;
    const auto first = m_saver->next_generation();
    const auto second = m_saver->next_generation();
    m_saver->save_settings(second, {newer, fields});
    // This field is outside the set of both saves, so the older one that follows must leave 1080
    // in place.
    ASSERT_TRUE(m_store->update([](settings::Settings& s) { s.webcam_height = 1080; }));
    m_saver->save_settings(first, {older, fields});
    settings::Settings s = stored();
    EXPECT_EQ(s.theme, settings::ThemeChoice::Inkstone) << "the older snapshot came last and was dropped";
    EXPECT_TRUE(s.amoled);
    EXPECT_EQ(s.webcam_height, 1080u);

    // Through the object: a burst of changes, one save thread each, ends with the last values in the file.
    Preferences prefs(m_folder);
    // The last round has i = 39, which is odd, so the file must end with "seed-39" and amoled
    // false even if the threads finish in another order.
    for (int i = 0; i < 40; ++i) {
        prefs.setSeed(QStringLiteral("seed-%1").arg(i));
        prefs.setAmoled(i % 2 == 0);
    }
    s = stored();
    EXPECT_EQ(s.seed, "seed-39");
    EXPECT_FALSE(s.amoled);
    EXPECT_EQ(s.webcam_height, 1080u);
}

// Settings that a running service takes from the node are handed to it at once.
TEST_F(PreferencesStore, AwayModeAndTimelineRetentionReachTheRunningNode) {
    auto runtime = platform::runtime::Runtime::start();
    ASSERT_TRUE(runtime);
    auto pc = test_support::TestNode::create(**runtime, {});
    ASSERT_TRUE(pc) << pc.error();
    auto host = bridge::app::linked(core_host::CoreHost::create(m_dir.path() / "host"));
    ASSERT_TRUE(host);
    (*host)->adopt((*pc)->handle(), {(*pc)->events(), (*pc)->clipboard(), &(*pc)->clock(), (*pc)->catch_up(),
                                     (*pc)->pairing(), (*pc)->records()});
    // The adopted node is not there as soon as adopt() returns. Without this wait the preferences
    // might find no node to hand their settings to.
    ASSERT_TRUE(test_support::eventually(
        **runtime, [&] { return (*host)->try_node() != nullptr; }, std::chrono::seconds(20)));
    {
        Preferences prefs(context_over(**host));
        prefs.setAwayMode(true);
        // Checked without waiting: the node has the new mode by the time the setter returns,
        // unlike the timeline limits below.
        EXPECT_TRUE((*pc)->node().away_mode());
        // The limits prune the store: they are written off the GUI thread, in the order they were set.
        const auto limits_become = [&](core::store::TimelineLimits limits) {
            return process_until([&] { return (*pc)->node().store().timeline_limits() == limits; });
        };
        // The -5 is taken as 0 days, which means no limit by age. The second limit, 5000, stays as
        // it was.
        prefs.setTimelineRetentionDays(-5);
        EXPECT_TRUE(limits_become({0, 5000})) << "a negative count of days keeps everything";
        // Two changes in a row test the order: if the writes could overtake each other, 31 might
        // be the value that stays.
        prefs.setTimelineRetentionDays(31);
        prefs.setTimelineRetentionDays(30);
        EXPECT_TRUE(limits_become({30, 5000}));
        prefs.setAwayMode(false);
        EXPECT_FALSE((*pc)->node().away_mode());
    }
    // This resets the pointer held inside `host`, so the core host is let go before the node it
    // adopted is stopped. The block above has already ended the preferences that use both.
    host->reset();
    (*pc)->stop();
}

/// The user's folders inside the test's folder while it runs: the registry stand-in and the autostart folder.
class ScopedConfigHome {
public:
    // The old value is copied into a string before the variable is changed, because the pointer
    // from getenv may no longer be valid after setenv. The environment belongs to the whole
    // process, so code that runs meanwhile sees the new folder too.
    explicit ScopedConfigHome(const std::filesystem::path& folder) {
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) m_old = old;
        ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    }
    ~ScopedConfigHome() {
        // A variable that was not set before is removed again. Setting it to an empty string would
        // leave it present, which is a different state.
        if (m_old)
            ::setenv("XDG_CONFIG_HOME", m_old->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }
    // A copy would restore the variable a second time, possibly while the first object still needs
    // the test's folder.
    ScopedConfigHome(const ScopedConfigHome&) = delete;
    ScopedConfigHome& operator=(const ScopedConfigHome&) = delete;

private:
    std::optional<std::string> m_old;
};

TEST_F(PreferencesStore, StartAtLoginMirrorsStartWithWindowsAndTheAutostartEntryComesAndGoes) {
    TempDir config;
    // Declared after `config`, so the variable is restored before the temporary folder goes away.
    // It also comes before the registry below, whose default folder is looked up under the changed
    // variable.
    const ScopedConfigHome home(config.path());
    const auto entry = config.path() / "autostart" / std::string(startup::autostart_file_name);
    const platform::windows::Registry registry(*platform::windows::default_registry_folder());

    Preferences prefs(m_folder);
    prefs.useLoginStart(std::make_shared<const startup::Management>(true));
    // The test needs false as its starting point: if the property were already true, setting it
    // would change nothing and both spies would count 0.
    ASSERT_FALSE(prefs.startWithWindows()) << "the test binary is not an installed copy";
    QSignalSpy login(&prefs, &Preferences::startAtLoginChanged);
    QSignalSpy windows(&prefs, &Preferences::startWithWindowsChanged);
    // Both properties show one value, so setting either changes the other and each signals once.
    // The autostart entry and the registry value are checked without a wait and must exist when
    // the setter returns.
    prefs.setStartAtLogin(true);
    EXPECT_TRUE(prefs.startWithWindows());
    EXPECT_EQ(login.count(), 1);
    EXPECT_EQ(windows.count(), 1);
    EXPECT_TRUE(std::filesystem::exists(entry));
    EXPECT_TRUE(registry.get_string(platform::windows::Hive::CurrentUser, platform::windows::run_key,
                                    startup::run_value_name))
        << "the registry stand-in records the same";
    EXPECT_EQ(stored().start_with_windows, std::optional(true));

    // The way back goes through the other property, which shows that the link works in both
    // directions.
    prefs.setStartWithWindows(false);
    EXPECT_FALSE(prefs.startAtLogin());
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_FALSE(registry.get_string(platform::windows::Hive::CurrentUser, platform::windows::run_key,
                                     startup::run_value_name));
    // Switching off is stored as an explicit false. An empty field would say that no choice was
    // ever made.
    EXPECT_EQ(stored().start_with_windows, std::optional(false));
}

}  // namespace
}  // namespace vellumtide::desktop::qt
