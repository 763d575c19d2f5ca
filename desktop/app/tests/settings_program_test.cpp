// The settings page of the real program on a private X server with a phone paired, driven as a person does:
// with the pointer and the keyboard through xdotool. What a control changes is checked where it lands: the
// settings file, the autostart folder, the phone's answer.
#include <gtest/gtest.h>

// Qt's headers before the display's, which define X11's Bool.
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include "vellumtide/core/clipboard/history.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/protocol/cbor.hpp"
#include "vellumtide/protocol/message.hpp"
#include "vellumtide/protocol/messages/body_writer.hpp"
#include "vellumtide/windows/data_protection.hpp"

#include "paired_display.hpp"
#include "screen_reader.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vellumtide::desktop::test {
namespace {

namespace fs = std::filesystem;

// The main window's navigation rail: its entries' first top and step, as the main window test measures them.
struct RailLayout {
    double first_top = 0;
    double step = 0;
};

RailLayout rail_layout(int window_height) {
    const double squeeze = std::max(0, 628 - window_height);
    const double top_gap = 31 - std::min(19.0, squeeze);
    const double spacing = std::max(0.0, 6 - std::max(0.0, squeeze - 19) / 7);
    return {7 + 38 + top_gap, 56 + spacing};
}

constexpr int settings_rail_index = 7;  // home, messages, calls, photos, apps, deck, guide, settings
// The page lies right of the 80-wide rail, under the 52-high top bar; its category rail starts 22 in.
constexpr int page_x = 80;
constexpr int page_y = 52;

const std::vector<std::string> sections = {"appearance",    "general",    "devices",   "camera_audio", "notifications",
                                           "files_sync",    "shortcuts",  "storage",   "connection"};

std::vector<std::uint8_t> clip_text(std::string_view text) {
    protocol::cbor::Writer w;
    w.map(1).key("text").text(text);
    return w.take();
}

class SettingsOnScreen : public PairedOnDisplay {
protected:
    /// The run shared by the cases that start as the user's own run on the default settings, held here between
    /// them.
    static inline std::unique_ptr<KeptRun> s_run;
    /// The shared run's screen reader, which reads where its controls lie and what they say.
    static inline std::unique_ptr<ScreenReader> s_reader;
    static void TearDownTestSuite() {
        s_run.reset();
        s_reader.reset();
    }

    std::vector<std::pair<std::string, std::string>> extra_env() override {
        // The notification rules are awaited in their file: written a tenth of a second after a change rather
        // than the two seconds the program gathers changes for otherwise.
        std::vector<std::pair<std::string, std::string>> env{{"VELLUMTIDE_TEST_NOTIFICATION_SAVE_MS", "100"}};
        if (!m_with_reader) return env;
        // In the run's own folder, whose runtime folder the program shares with the reader's bus.
        s_reader = std::make_unique<ScreenReader>(s_run->dir.path(), display());
        for (auto& e : s_reader->program_env()) env.push_back(std::move(e));
        return env;
    }

    // A case makes its own run (`PairedOnDisplay::SetUp`) or takes the shared one.
    void SetUp() override {}

    void TearDown() override {
        if (!m_shared) PairedOnDisplay::TearDown();
        else if (s_run && !hand_back(*s_run, m_display, m_paired)) s_run.reset();
    }

    /// The shared run on its home page, the phone connected: started here as the user's own run with the
    /// phone's clipboard switched on when no case left one, else taken over back at its first window size and
    /// shown its home page again, awaited. This case reads the page log from that page on; what it checks of
    /// how it starts (the switch, the autostart folder) it checks itself.
    void take_shared_run() {
        m_shared = true;
        if (!s_run) {
            s_run = std::make_unique<KeptRun>();
            m_with_reader = true;
            ASSERT_NO_FATAL_FAILURE(set_up_in(s_run->dir.path()));
            ASSERT_NO_FATAL_FAILURE(set_toggle("clipboard", true));
            ASSERT_NO_FATAL_FAILURE(start_on_home(true));
            s_run->window = m_main;
            s_run->first = m_display->geometry(m_main);
            return;
        }
        m_main = s_run->window;
        ASSERT_NO_FATAL_FAILURE(take_over(*s_run, m_display, m_paired));
        ASSERT_NO_FATAL_FAILURE(resize(s_run->first.width, s_run->first.height));
        const std::string text = qml_log();
        const auto last = text.rfind("page shown: ");
        if (last != std::string::npos && text.compare(last, 16, "page shown: home") == 0) {
            // Home already: a click on it would log nothing.
            m_log_from = last;
        } else {
            m_log_from = text.size();
            const Box box = m_display->geometry(main_window());
            ASSERT_EQ(m_display->focus(main_window()), 0);
            ASSERT_EQ(m_display->click_at(box.x + 40, box.y + static_cast<int>(rail_layout(box.height).first_top) + 17), 0);
        }
        ASSERT_TRUE(eventually([&] { return count(qml_log(), "page shown: home") >= 1; })) << qml_log();
        ASSERT_EQ(m_display->focus(main_window()), 0);
    }

    /// What the program logged of its pages since this case began.
    [[nodiscard]] std::string qml_log() const {
        auto text = read_all(m_paired->data() / "logs" / "qml.log");
        return text.substr(std::min(m_log_from, text.size()));
    }
    [[nodiscard]] std::string settings_file() const { return read_all(m_paired->data() / "desktop-settings.json"); }

    /// Writes the settings file the program starts with.
    void write_settings(std::string_view json) {
        std::ofstream out(m_paired->data() / "desktop-settings.json", std::ios::binary | std::ios::trunc);
        out << json;
        ASSERT_TRUE(out.good());
    }

    /// Starts the program and awaits its home page, the phone connected.
    void start_on_home(bool as_user = false) {
        ASSERT_NO_FATAL_FAILURE(start(as_user));
        ASSERT_TRUE(eventually([&] { return count(qml_log(), "page shown: home") >= 1; })) << qml_log();
        ASSERT_EQ(m_display->focus(main_window()), 0);
    }

    void resize(int width, int height) {
        ASSERT_TRUE(m_display->resize_drawn(main_window(), width, height, m_paired->data() / "logs" / "qml.log")) << m_display->geometry(main_window());
    }

    void open_settings() {
        const Box box = m_display->geometry(main_window());
        const RailLayout rail = rail_layout(box.height);
        const auto before = count(qml_log(), "page shown: settings");
        const int y = box.y + static_cast<int>(rail.first_top + settings_rail_index * rail.step) + 17;
        ASSERT_EQ(m_display->click_at(box.x + 40, y), 0);
        ASSERT_TRUE(eventually([&] { return count(qml_log(), "page shown: settings") > before; })) << qml_log();
    }

    /// Clicks the category's entry in the settings page's rail and awaits its section.
    void open_section(std::string_view id) {
        const auto index = static_cast<int>(std::ranges::find(sections, id) - sections.begin());
        ASSERT_LT(index, static_cast<int>(sections.size()));
        const std::string line = "settings section shown: " + std::string(id);
        // Choosing the section already shown changes nothing, so nothing is logged for it and nothing says the
        // click took the focus the keys that follow start from: a neighbour is shown first, so the choice is
        // awaited as any other.
        const std::string text = qml_log();
        const auto last = text.rfind("settings section shown: ");
        const bool current = last != std::string::npos && text.compare(last, line.size(), line) == 0 &&
                             (last + line.size() == text.size() || text[last + line.size()] == ' ');
        if (current) {
            ASSERT_NO_FATAL_FAILURE(open_section(sections[index == 0 ? 1 : 0]));
        }
        const auto before = count(qml_log(), line);
        const Box box = m_display->geometry(main_window());
        // Entries 42 high, 4 apart, from 22 below the page's top.
        ASSERT_EQ(m_display->click_at(box.x + page_x + 22 + 116, box.y + page_y + 22 + index * 46 + 21), 0);
        const QImage shown = m_display->capture(m_display->geometry(main_window()));
        ASSERT_TRUE(eventually([&] { return count(qml_log(), line) > before; })) << id << "\n" << qml_log();
        // Logged as it changes; drawn a frame or more later.
        ASSERT_TRUE(eventually([&] { return m_display->capture(m_display->geometry(main_window())) != shown; })) << id;
    }

    void keys(std::vector<std::string> names) {
        names.insert(names.begin(), "key");
        ASSERT_EQ(m_display->xdotool(names), 0);
    }

    void tabs(int n) { keys(std::vector<std::string>(static_cast<std::size_t>(n), "Tab")); }

    [[nodiscard]] QImage settled() const { return m_display->settled_capture(m_display->geometry(main_window())); }

    void save(std::string_view name) const { EXPECT_TRUE(PrivateDisplay::save(settled(), name)); }

    /// The autostart entries in the program's configuration folder.
    [[nodiscard]] std::vector<fs::path> autostart_entries() const {
        std::vector<fs::path> found;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(m_paired->data().parent_path() / "config" / "autostart", ec))
            if (e.path().extension() == ".desktop") found.push_back(e.path());
        return found;
    }

    /// The phone's clipboard text sent to the program: "ok", or the error's message.
    std::string send_clip(std::string_view text = "from the phone") {
        const auto answer = request("clip.set", clip_text(text));
        if (!answer) return "failed: " + answer.error();
        if (answer->t == "error" && answer->b) {
            auto body = protocol::ErrorBody::decode(*answer->b);
            return body ? body->msg.value_or("error") : std::string("error");
        }
        return answer->t;
    }

    /// Whether the program's sealed clipboard history, opened with this user's key, holds the text.
    [[nodiscard]] bool in_history(std::string_view text) const {
        const auto folder = platform::windows::default_user_key_folder();
        if (!folder) return false;
        auto key = platform::windows::UserKeyProtector::open(*folder);
        if (!key) return false;
        const auto entries = core::clipboard::ClipboardHistory::load(m_paired->data(), *key)->search();
        return std::ranges::any_of(entries, [&](const auto& e) { return e.text == text; });
    }

    /// Every entry of the program's sealed clipboard history, opened with this user's key.
    [[nodiscard]] std::size_t history_size() const {
        const auto folder = platform::windows::default_user_key_folder();
        EXPECT_TRUE(folder.has_value());
        if (!folder) return 0;
        auto key = platform::windows::UserKeyProtector::open(*folder);
        EXPECT_TRUE(key.has_value());
        if (!key) return 0;
        return core::clipboard::ClipboardHistory::load(m_paired->data(), *key)->search().size();
    }

    /// The program's notification rules file as it stands; empty when missing or not an object.
    [[nodiscard]] QJsonObject notification_rules() const {
        const auto text = read_all(m_paired->data() / "notification-rules.json");
        return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
    }

    /// A notification posted by the phone's app `app`, named `name`.
    void phone_posts(const std::string& key, const std::string& app, const std::string& name) {
        protocol::Notification n;
        n.key = key;
        n.app = app;
        n.app_name = name;
        n.title = "A note from " + name;
        n.when = 1'700'000'000'000;
        auto session = m_paired->phone().node().session(m_paired->pc());
        ASSERT_TRUE(session);
        protocol::Message message("notify.posted");
        message.b = protocol::notify::pc_notification_body(n);
        const auto sent = m_paired->runtime().block_on(session->send(std::move(message)));
        ASSERT_TRUE(sent) << sent.error().message();
    }

    /// The clip rows of the program's timeline.
    [[nodiscard]] std::size_t clip_rows() const {
        auto store = core::store::Store::open(m_paired->data());
        EXPECT_TRUE(store.has_value());
        if (!store) return 0;
        const auto page = store->timeline_page({});
        EXPECT_TRUE(page.has_value());
        if (!page) return 0;
        return static_cast<std::size_t>(std::ranges::count(*page, core::store::TimelineKind::Clip,
                                                           &core::store::TimelineEntry::kind));
    }

    /// The history switch in the storage section, pressed, and the program's word that it took the value.
    void switch_clipboard_history(bool on) {
        const std::string applied = std::string("clipboard history switched on=") + (on ? "true" : "false");
        const auto before = count(log(), applied);
        ASSERT_NO_FATAL_FAILURE(keys({"space"}));
        ASSERT_TRUE(eventually([&] {
            return settings_file().find(std::string(R"("clipboardHistory": )") + (on ? "true" : "false")) !=
                   std::string::npos;
        })) << settings_file();
        ASSERT_TRUE(eventually([&] { return count(log(), applied) > before; })) << log();
    }

    bool m_shared = false;
    bool m_with_reader = false;
    std::size_t m_log_from = 0;
};

TEST_F(SettingsOnScreen, TheModeChoiceTurnsTheWindowFromDarkToLightAndIsStored) {
    // A settings file the program starts with: a run of its own.
    ASSERT_NO_FATAL_FAILURE(PairedOnDisplay::SetUp());
    ASSERT_NO_FATAL_FAILURE(write_settings(R"({"colorMode": "dark", "walkthroughCompleted": true})"));
    ASSERT_NO_FATAL_FAILURE(start_on_home());
    ASSERT_NO_FATAL_FAILURE(open_settings());
    ASSERT_NO_FATAL_FAILURE(open_section("appearance"));
    const QImage dark = settled();
    EXPECT_TRUE(PrivateDisplay::save(dark, "settings-theme-dark"));
    const Box box = m_display->geometry(main_window());
    // A patch of the page's background right of the content.
    const int bx = box.width - 12;
    const int by = box.height - 12;
    EXPECT_LT(dark.pixelColor(bx, by).lightness(), 80);

    // From the appearance entry: eight more entries, the four theme choices, then "System" and "Light".
    ASSERT_NO_FATAL_FAILURE(tabs(8 + 4 + 2));
    ASSERT_NO_FATAL_FAILURE(keys({"space"}));
    ASSERT_TRUE(eventually([&] { return settings_file().find(R"("colorMode": "light")") != std::string::npos; }))
        << settings_file();
    ASSERT_TRUE(eventually([&] { return settled().pixelColor(bx, by).lightness() > 170; }));
    save("settings-theme-light");
}

TEST_F(SettingsOnScreen, TurningAFeatureOffMakesThePhoneHearNo) {
    ASSERT_NO_FATAL_FAILURE(take_shared_run());
    ASSERT_NE(send_clip(), "the clipboard is off for this device");
    ASSERT_NO_FATAL_FAILURE(open_settings());
    ASSERT_NO_FATAL_FAILURE(open_section("devices"));
    save("settings-devices-before");
    // From the devices entry: six more entries, "Pair a new device", "Unpair", "Choose network", the four
    // switches of the first group, then "Clipboard".
    ASSERT_NO_FATAL_FAILURE(tabs(6 + 1 + 1 + 1 + 4 + 1));
    ASSERT_NO_FATAL_FAILURE(keys({"space"}));
    ASSERT_TRUE(eventually([&] { return send_clip() == "the clipboard is off for this device"; })) << log();
    save("settings-devices-clipboard-off");

    // Back on: the phone's clipboard is taken again.
    ASSERT_NO_FATAL_FAILURE(keys({"space"}));
    EXPECT_TRUE(eventually([&] { return send_clip() != "the clipboard is off for this device"; })) << log();
}

TEST_F(SettingsOnScreen, ClipboardHistorySwitchedOffRecordsNothingMoreInTheSameRun) {
    ASSERT_NO_FATAL_FAILURE(take_shared_run());
    ASSERT_EQ(send_clip("kept while the history is on"), "ok");
    EXPECT_TRUE(in_history("kept while the history is on"));
    const auto rows = clip_rows();
    EXPECT_GE(rows, 1U);
    ASSERT_NO_FATAL_FAILURE(open_settings());
    ASSERT_NO_FATAL_FAILURE(open_section("storage"));
    // From the storage entry: one more entry, the history's "Clear" (there are clips), then its switch.
    ASSERT_TRUE(s_reader->find("push button", "^Clear clipboard history$").has_value());
    ASSERT_NO_FATAL_FAILURE(tabs(1 + 1 + 1));
    ASSERT_NO_FATAL_FAILURE(switch_clipboard_history(false));
    // The clip is recorded, or not, before the phone's answer.
    ASSERT_EQ(send_clip("sent while the history is off"), "ok");
    EXPECT_FALSE(in_history("sent while the history is off"));
    EXPECT_EQ(clip_rows(), rows);
    // What was recorded before stays.
    EXPECT_TRUE(in_history("kept while the history is on"));

    // On again, the next clip is recorded: the shared run goes on as the user's run on the default settings.
    ASSERT_NO_FATAL_FAILURE(switch_clipboard_history(true));
    ASSERT_EQ(send_clip("recorded again"), "ok");
    EXPECT_TRUE(in_history("recorded again"));
}

TEST_F(SettingsOnScreen, StartAtLoginAddsAndRemovesTheAutostartEntry) {
    // A run on a data folder of its own leaves starting at login alone; the user's own run (the shared one)
    // manages it.
    ASSERT_NO_FATAL_FAILURE(take_shared_run());
    ASSERT_TRUE(autostart_entries().empty());
    ASSERT_NO_FATAL_FAILURE(open_settings());
    ASSERT_NO_FATAL_FAILURE(open_section("general"));
    // From the general entry: seven more entries, the three language choices, then "Start at login".
    ASSERT_NO_FATAL_FAILURE(tabs(7 + 3 + 1));
    ASSERT_NO_FATAL_FAILURE(keys({"space"}));
    ASSERT_TRUE(eventually([&] { return settings_file().find(R"("startWithWindows": true)") != std::string::npos; }))
        << settings_file();
    ASSERT_TRUE(eventually([&] { return autostart_entries().size() == 1; })) << log();
    EXPECT_NE(read_all(autostart_entries().front()).find("Exec="), std::string::npos);
    save("settings-general-start-at-login-on");
    ASSERT_NO_FATAL_FAILURE(keys({"space"}));
    EXPECT_TRUE(eventually([&] { return autostart_entries().empty(); })) << settings_file() << log();
}

TEST_F(SettingsOnScreen, EverySectionAtTheNormalAndTheMinimumSize) {
    ASSERT_NO_FATAL_FAILURE(take_shared_run());
    ASSERT_NE(s_reader, nullptr);
    ASSERT_FALSE(s_reader->bus().address().empty()) << s_reader->bus().log();
    ASSERT_TRUE(s_reader->find("push button|check box|label", ".+", 60).has_value()) << "the reader sees the window";
    ASSERT_NO_FATAL_FAILURE(open_settings());
    for (const auto& [w, h] : {std::pair{1120, 740}, std::pair{880, 600}}) {
        ASSERT_NO_FATAL_FAILURE(resize(w, h));
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        for (const auto& id : sections) {
            ASSERT_NO_FATAL_FAILURE(open_section(id));
            save("settings-" + size + "-" + id);
            if (w == 880) expect_nothing_cut_off(*s_reader, m_display->geometry(main_window()), size + " " + id);
        }
    }
}

// Every row whose part of the program is built has its switch (read by its row's title) and no "Not available"
// mark; a row whose service this build lacked would show the mark in its switch's place.
TEST_F(SettingsOnScreen, RowsWithTheirServiceBuiltHaveTheirSwitches) {
    ASSERT_NO_FATAL_FAILURE(take_shared_run());
    ASSERT_NE(s_reader, nullptr);
    ASSERT_NO_FATAL_FAILURE(open_settings());
    // Received files go on the clipboard: the general section's row has its switch, and nothing there is marked
    // as missing.
    ASSERT_NO_FATAL_FAILURE(open_section("general"));
    EXPECT_TRUE(s_reader->find("check box", "Copy received files", 20).has_value());
    const auto general_marks = s_reader->boxes("label", "Not available on this PC");
    ASSERT_TRUE(general_marks.has_value());
    EXPECT_TRUE(general_marks->empty());
    // Sharing this PC's folders and opening what a phone shares are built: their rows have their switches.
    ASSERT_NO_FATAL_FAILURE(open_section("files_sync"));
    EXPECT_TRUE(s_reader->find("check box", "Open files shared from the phone", 20).has_value());
    EXPECT_TRUE(s_reader->find("check box", "Your PC in your pocket", 20).has_value());
    // Photo backup is built too: nothing in the section is marked as missing any more.
    const auto files_marks = s_reader->boxes("label", "Not available on this PC");
    ASSERT_TRUE(files_marks.has_value());
    EXPECT_TRUE(files_marks->empty());
    // The local API, this PC's sound to a phone and its muting while a phone watches are built: their rows have
    // their switches.
    ASSERT_NO_FATAL_FAILURE(open_section("camera_audio"));
    EXPECT_TRUE(s_reader->find("check box", "Stream PC audio to phone", 20).has_value());
    EXPECT_TRUE(s_reader->find("check box", "Mute this PC while a phone watches", 20).has_value());
    ASSERT_NO_FATAL_FAILURE(open_section("connection"));
    EXPECT_TRUE(s_reader->find("check box", "Local automation API", 20).has_value());
    // The X server takes the global hotkeys: their four rows have their fields.
    ASSERT_NO_FATAL_FAILURE(open_section("shortcuts"));
    for (const char* field : {"Command palette shortcut", "Shelf shortcut", "Take photo shortcut", "Scan document shortcut"})
        EXPECT_TRUE(s_reader->find("text|entry|editable text", field, 20).has_value()) << field;
}

// The recordings folder's "Choose folder" opens its picker, in the user's home; until then nothing of the dialogs was loaded,
// although the section offers two pickers.
TEST_F(SettingsOnScreen, AFolderPickerIsMadeWhenItsButtonIsPressed) {
    ASSERT_NO_FATAL_FAILURE(take_shared_run());
    ASSERT_NE(s_reader, nullptr);
    ASSERT_NO_FATAL_FAILURE(open_settings());
    ASSERT_NO_FATAL_FAILURE(open_section("files_sync"));
    const auto maps = [&] { return read_all("/proc/" + std::to_string(m_paired->program().pid()) + "/maps"); };
    ASSERT_NE(maps().find("libQt6Quick.so"), std::string::npos) << "the program's own maps";
    EXPECT_EQ(maps().find("libQt6QuickDialogs2"), std::string::npos) << "no dialog before one is asked for";
    ASSERT_TRUE(s_reader->press("push button", "^Choose folder$"));
    // It opens in the user's home, not in the folder the program was started from.
    const std::string home = QUrl::fromLocalFile(QString::fromStdString((m_paired->data().parent_path() / "home").string()))
                                 .toString()
                                 .toStdString();
    ASSERT_TRUE(eventually([&] { return count(qml_log(), "picker shown: Save recordings in in " + home + " (") == 1; }))
        << home << "\n" << qml_log();
    EXPECT_NE(maps().find("libQt6QuickDialogs2"), std::string::npos);
    save("settings-recordings-folder-picker");
    ASSERT_NO_FATAL_FAILURE(resize(880, 600));
    save("settings-recordings-folder-picker-min");
    // Escape leaves it unchosen, the folder as it was. The file is read for that setting alone: the window's
    // new size may land in it meanwhile.
    const auto folder_setting = [&] {
        const auto text = read_all(m_paired->data() / "desktop-settings.json");
        return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object().value("recordingsFolder");
    };
    const auto before = folder_setting();
    ASSERT_NO_FATAL_FAILURE(keys({"Escape"}));
    ASSERT_TRUE(eventually([&] { return count(qml_log(), "picker closed: Save recordings in") == 1; })) << qml_log();
    EXPECT_EQ(folder_setting(), before) << read_all(m_paired->data() / "desktop-settings.json");
}

// The storage and notification rows act on the program's own stores: "Clear" empties the sealed clipboard
// history, the notification-history switch and a rule picked for a phone app land in the rules file.
TEST_F(SettingsOnScreen, HistoryAndAppRulesReachTheirStores) {
    ASSERT_NO_FATAL_FAILURE(take_shared_run());
    ASSERT_NE(s_reader, nullptr);
    ASSERT_EQ(send_clip("cleared from the settings"), "ok");
    ASSERT_TRUE(in_history("cleared from the settings"));
    ASSERT_NO_FATAL_FAILURE(open_settings());
    ASSERT_NO_FATAL_FAILURE(open_section("storage"));

    // "Clear" asks first; only the sheet's own "Clear" clears.
    ASSERT_TRUE(s_reader->press("push button", "^Clear clipboard history$"));
    ASSERT_TRUE(s_reader->find("push button", "^Clear$").has_value());
    EXPECT_TRUE(in_history("cleared from the settings"));
    const auto confirm = s_reader->boxes("push button", "^Clear$");
    ASSERT_TRUE(confirm.has_value());
    ASSERT_EQ(confirm->size(), 1U);
    ASSERT_TRUE(s_reader->press("push button", "^Clear$"));
    EXPECT_TRUE(eventually([&] { return history_size() == 0; }));
    // The fresh summary has no clips left, so the row's "Clear" goes.
    ASSERT_TRUE(eventually([&] { return s_reader->absent("push button", "^Clear clipboard history$"); }));

    // From the storage entry: one more entry, the clipboard history's switch, then the notification history's.
    ASSERT_TRUE(s_reader->find("check box", "^Notification history$").has_value());
    ASSERT_TRUE(s_reader->absent("push button", "^Clear notification history$"));
    // The confirming sheet fades out over the page, and its scrim takes the clicks meant for the page until it
    // is gone.
    ASSERT_TRUE(eventually([&] { return s_reader->absent("push button", "^Clear$"); })) << qml_log();
    ASSERT_NO_FATAL_FAILURE(open_section("storage"));
    ASSERT_NO_FATAL_FAILURE(tabs(1 + 1 + 1));
    ASSERT_NO_FATAL_FAILURE(keys({"space"}));
    EXPECT_TRUE(eventually([&] {
        const auto rules = notification_rules();
        return rules.contains("history") && !rules.value("history").toBool(true);
    })) << read_all(m_paired->data() / "notification-rules.json");
    // On again: the shared run goes on with its history kept.
    ASSERT_NO_FATAL_FAILURE(keys({"space"}));
    EXPECT_TRUE(eventually([&] { return notification_rules().value("history").toBool(false); }))
        << read_all(m_paired->data() / "notification-rules.json");

    // A phone app seen once gets its line; "Hide" picked there is the app's rule in the file.
    ASSERT_NO_FATAL_FAILURE(phone_posts("settings-note", "org.settingsnote", "Settings Note"));
    ASSERT_NO_FATAL_FAILURE(open_section("notifications"));
    ASSERT_TRUE(s_reader->find("page tab", "^Hide$").has_value());
    const auto hide = s_reader->boxes("page tab", "^Hide$");
    ASSERT_TRUE(hide.has_value());
    ASSERT_EQ(hide->size(), 1U);
    ASSERT_TRUE(s_reader->press("page tab", "^Hide$"));
    EXPECT_TRUE(eventually([&] {
        const auto app = notification_rules().value("apps").toObject().value("org.settingsnote").toObject();
        return app.value("rule").toString() == QStringLiteral("hidden");
    })) << read_all(m_paired->data() / "notification-rules.json");
}

}  // namespace
}  // namespace vellumtide::desktop::test
