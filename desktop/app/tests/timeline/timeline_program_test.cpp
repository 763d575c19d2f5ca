// The timeline in the real program on a private X server, with the scripted phone program as the phone: files
// sent both ways and a clip from the phone become entries; with 1,200 older entries in the store the page
// lists them newest first under day headings, pages in more as it scrolls, filters by kind and searches; the
// home page's card shows the newest; entries past the retention limit are pruned at start and when the limit
// is lowered in Settings, and the page follows. A screen reader's view of the window (AT-SPI over a private
// session bus) says what shows; pictures at the normal and the minimum window size go to the screenshot folder.

#include "vellumtide/core/identity/identity.hpp"
#include "vellumtide/core/node/ports.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/test_support/phone_process.hpp"
#include "vellumtide/test_support/test_node.hpp"
#include "vellumtide/windows/data_protection.hpp"

#include <gtest/gtest.h>

#include "paired_program.hpp"
#include "program.hpp"
#include "screen_reader.hpp"
#include "temp_dir.hpp"
#include "x_display.hpp"

#include <QImage>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::desktop {
namespace {

namespace fs = std::filesystem;
using test::PrivateDisplay;
using test_support::PhoneProcess;

constexpr int archived = 1200;
constexpr std::int64_t day = 86400;

std::int64_t now_secs() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string archive_name(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "archive-%04d.txt", i);
    return name;
}

class TimelineOnDisplay : public testing::Test {
protected:
    void SetUp() override {
        m_display = std::make_unique<PrivateDisplay>(m_dir.path() / "x");
        ASSERT_TRUE(m_display->started()) << m_display->error();
        m_reader = std::make_unique<test::ScreenReader>(m_dir.path(), *m_display);
        ASSERT_FALSE(m_reader->bus().address().empty()) << m_reader->bus().log();
        auto env = m_display->env();
        for (auto& e : m_reader->program_env()) env.push_back(std::move(e));
        m_program = std::make_unique<PairedProgram>(m_dir.path(), env);

        m_phone = std::make_unique<PhoneProcess>(m_dir.path() / "phone");
        ASSERT_TRUE(m_phone->started()) << m_phone->transcript();
        ASSERT_NO_FATAL_FAILURE(store_pairing());
        ASSERT_NO_FATAL_FAILURE(seed_store());

        const auto started = m_program->start_program();
        ASSERT_TRUE(started) << started.error();
        m_main = m_display->await_window("Vellumtide");
        ASSERT_NE(m_main, 0U) << "no main window\n" << log();
        const auto ports = core::node::load_ports(m_program->data());
        ASSERT_TRUE(ports);
        ASSERT_TRUE(m_phone->command("pc 127.0.0.1:" + std::to_string(ports->ipv4_port))) << m_phone->transcript();
        ASSERT_TRUE(m_phone->command("connect " + m_pc)) << m_phone->transcript();
        ASSERT_TRUE(m_phone->await("connected")) << m_phone->transcript() << log();
    }

    void TearDown() override {
        m_phone.reset();
        // Ended by its pid, as the display tests end theirs: how it quits has a check of its own.
        if (m_program && m_program->running()) m_program->program().stop();
    }

    /// The program's identity made ahead and the scripted phone stored in its folder as paired.
    void store_pairing() {
        const auto key_folder = platform::windows::default_user_key_folder();
        ASSERT_TRUE(key_folder);
        auto protector = platform::windows::UserKeyProtector::open(*key_folder);
        ASSERT_TRUE(protector) << protector.error().message;
        auto pc = core::identity::load_or_create(m_program->data(), **protector);
        ASSERT_TRUE(pc) << pc.error().message();
        m_pc = pc->id.to_string();
        const auto phone = protocol::DeviceId::from_str(m_phone->id());
        ASSERT_TRUE(phone) << m_phone->id();
        m_phone_id = *phone;
        auto store = core::store::Store::open(m_program->data());
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->save_peer(*phone, test_support::device_of(test_support::Role::Phone), now_secs()));
    }

    /// Older entries the phone's files left: 1,200 from two to five days ago, three from sixty days ago and two
    /// from two hundred days ago, past the 90 days the program keeps by default. Stored without pruning.
    void seed_store() {
        auto store = core::store::Store::open(m_program->data());
        ASSERT_TRUE(store);
        const std::int64_t now = now_secs();
        const auto put = [&](const std::string& title, std::int64_t at) {
            core::store::TimelineEntry e;
            e.kind = core::store::TimelineKind::File;
            e.device_id = m_phone_id;
            e.device_name = "Scripted Phone";
            e.incoming = true;
            e.timestamp = at;
            e.title = title;
            e.target = "/nonexistent/" + title;
            e.size_bytes = 2048;
            ASSERT_TRUE(store->insert_timeline_entry(e, 0)) << title;
        };
        for (int i = 1; i <= archived; ++i) ASSERT_NO_FATAL_FAILURE(put(archive_name(i), now - 2 * day - i * 200));
        for (int i = 1; i <= 3; ++i) ASSERT_NO_FATAL_FAILURE(put("old-report-" + std::to_string(i) + ".pdf", now - 60 * day - i));
        for (int i = 1; i <= 2; ++i) ASSERT_NO_FATAL_FAILURE(put("ancient-" + std::to_string(i) + ".txt", now - 200 * day - i));
    }

    /// Entries of the store whose title holds `part`.
    std::size_t stored(const std::string& part) {
        auto store = core::store::Store::open(m_program->data());
        if (!store) return 0;
        core::store::TimelineSearch search;
        search.text = part;
        search.limit = 5000;
        auto found = store->search_timeline(search);
        return found ? found->total : 0;
    }

    // A minute at most: what should show shows in seconds, and a case that fails should not wait out four.
    std::optional<test::Box> find(const std::string& role, const std::string& name) { return m_reader->find(role, name, 60); }
    bool press(const std::string& role, const std::string& name) { return m_reader->press(role, name, 60); }
    bool absent(const std::string& role, const std::string& name) { return m_reader->absent(role, name); }

    /// A second start handing `file` to the running program, as the file manager's entry does; its exit code.
    std::optional<int> send_to(const fs::path& file) {
        Program second(m_dir.path(), {"--data-dir", m_program->data().string(), "--send-to", m_phone->id(), file.string()},
                       {});
        return second.wait();
    }

    /// Types into the timeline's search box, replacing what it held.
    bool search_for(const std::string& text) {
        const auto box = find("text", "Search timeline");
        if (!box || m_display->click_at(box->centre_x(), box->centre_y()) != 0) return false;
        return m_display->xdotool({"key", "--clearmodifiers", "ctrl+a", "BackSpace"}) == 0 &&
               (text.empty() || m_display->xdotool({"type", "--delay", "20", text}) == 0);
    }

    [[nodiscard]] std::string log() const {
        return read_all(m_program->data() / "logs" / "vellumtide.log") +
               read_all(m_program->data() / "logs" / "qml.log") + m_program->program().err();
    }
    [[nodiscard]] test::Box window_box() const { return m_display->geometry(m_main); }
    void save_window(std::string_view name) { (void)PrivateDisplay::save(m_display->settled_capture(window_box()), name); }

    TempDir m_dir;
    std::unique_ptr<PrivateDisplay> m_display;
    std::unique_ptr<test::ScreenReader> m_reader;
    std::unique_ptr<PairedProgram> m_program;
    std::unique_ptr<PhoneProcess> m_phone;
    std::string m_pc;
    protocol::DeviceId m_phone_id;
    Window m_main = 0;
};

TEST_F(TimelineOnDisplay, ListsWhatWentBothWaysPagesFiltersSearchesAndFollowsRetention) {
    // Past the default retention: gone at start.
    EXPECT_TRUE(eventually([&] { return stored("ancient-") == 0; })) << log();

    // What the phone sends: a picture and a text file, then a clip.
    const auto files = m_dir.path() / "phone-files";
    fs::create_directories(files);
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(qRgb(40, 140, 200));
    ASSERT_TRUE(picture.save(QString::fromStdString((files / "beach.png").string()), "PNG"));
    std::ofstream(files / "notes.txt") << "shopping list\n";
    ASSERT_TRUE(m_phone->command("send-file " + (files / "beach.png").string())) << m_phone->transcript();
    ASSERT_TRUE(m_phone->await("files-sent")) << m_phone->transcript() << log();
    ASSERT_TRUE(m_phone->command("send-file " + (files / "notes.txt").string())) << m_phone->transcript();
    ASSERT_TRUE(m_phone->await("files-sent")) << m_phone->transcript() << log();
    ASSERT_TRUE(m_phone->command("clip Meet at the station at six")) << m_phone->transcript();
    // ...and what the PC sends it.
    const auto report = m_dir.path() / "quarterly.pdf";
    std::ofstream(report) << "%PDF-1.4 report";
    ASSERT_EQ(send_to(report), 0);
    ASSERT_TRUE(m_phone->await("files-received")) << m_phone->transcript() << log();

    // The home page's card: the four newest, the PC's send first.
    EXPECT_TRUE(find("push button", "quarterly\\.pdf")) << log();
    EXPECT_TRUE(find("push button", "Meet at the station at six")) << log();
    EXPECT_TRUE(find("push button", "notes\\.txt")) << log();
    EXPECT_TRUE(find("push button", "beach\\.png")) << log();
    save_window("timeline-home-card");

    ASSERT_TRUE(press("push button", "View all")) << log();
    EXPECT_TRUE(find("label|static", "quarterly\\.pdf")) << log();
    EXPECT_TRUE(find("label|static", "Sent to Scripted Phone · 15 B.*")) << log();
    EXPECT_TRUE(find("label|static", "beach\\.png")) << log();
    EXPECT_TRUE(find("label|static", "From Scripted Phone · 1\\d\\d B.*")) << log();
    EXPECT_TRUE(find("label|static", "Meet at the station at six")) << log();
    EXPECT_TRUE(find("label|static", "Today")) << log();
    // A file saved here offers its actions; an archived one whose file is gone offers none.
    EXPECT_TRUE(find("push button", "Show in folder")) << log();
    save_window("timeline");

    // Scrolled on: the list pages in past its first 100 and 200 rows.
    const auto list = find("label|static", "quarterly\\.pdf");
    ASSERT_TRUE(list);
    bool paged = false;
    for (int round = 0; round < 60 && !paged; ++round) {
        ASSERT_EQ(m_display->xdotool({"mousemove", "--sync", std::to_string(list->centre_x()),
                                      std::to_string(list->centre_y() + 120), "click", "--repeat", "25", "--delay",
                                      "4", "5"}),
                  0);
        paged = m_reader->find("label|static", "archive-02[1-9]\\d\\.txt", 0.5).has_value();
    }
    EXPECT_TRUE(paged) << "no row past the second page showed\n" << log();
    save_window("timeline-scrolled");

    // Kinds: clips alone, then all again.
    ASSERT_TRUE(press("push button", "Clips")) << log();
    EXPECT_TRUE(find("label|static", "Meet at the station at six")) << log();
    EXPECT_TRUE(absent("label|static", "beach\\.png"));
    save_window("timeline-clips");
    ASSERT_TRUE(press("push button", "All")) << log();

    // Search, keystroke by keystroke.
    ASSERT_TRUE(search_for("beach")) << log();
    EXPECT_TRUE(find("label|static", "beach\\.png")) << log();
    EXPECT_TRUE(absent("label|static", "notes\\.txt"));
    ASSERT_TRUE(search_for("no such thing")) << log();
    EXPECT_TRUE(find("label|static", "No matching items")) << log();

    // Entries sixty days old show under the default 90 days...
    ASSERT_TRUE(search_for("old-report")) << log();
    EXPECT_TRUE(find("label|static", "old-report-1\\.pdf")) << log();
    // ...and go when Settings keeps 30 days; the page follows.
    ASSERT_TRUE(press("page tab", "Settings")) << log();
    ASSERT_TRUE(press("page tab", "Storage & Privacy")) << log();
    ASSERT_TRUE(press("page tab", "30d")) << log();
    EXPECT_TRUE(eventually([&] { return stored("old-report") == 0; })) << log();
    EXPECT_EQ(stored("archive-"), static_cast<std::size_t>(archived));
    ASSERT_TRUE(press("push button", "Open")) << log();
    EXPECT_TRUE(find("label|static", "No matching items")) << log();
    ASSERT_TRUE(search_for("")) << log();
    EXPECT_TRUE(find("label|static", "quarterly\\.pdf")) << log();

    // The smallest window keeps the list and its actions.
    ASSERT_TRUE(m_display->resize(m_main, 880, 600));
    EXPECT_TRUE(find("label|static", "quarterly\\.pdf")) << log();
    test::expect_nothing_cut_off(*m_reader, window_box(), "timeline at the smallest size");
    save_window("timeline-min");
}

}  // namespace
}  // namespace vellumtide::desktop
