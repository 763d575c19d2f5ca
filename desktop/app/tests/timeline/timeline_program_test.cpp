// The timeline in the real program on a private X server, with the scripted phone program as the phone: files
// sent both ways and a clip from the phone become entries; with 1,200 older entries in the store the page
// lists them newest first under day headings, pages in more as it scrolls, filters by kind and searches; the
// home page's card shows the newest; entries past the retention limit are pruned at start and when the limit
// is lowered in Settings, and the page follows. A screen reader's view of the window (AT-SPI over a private
// session bus) says what shows; pictures at the normal and the minimum window size go to the screenshot folder.

#include "vellumtide/core/store/store.hpp"

#include <gtest/gtest.h>

#include "phone_on_display.hpp"

#include <QImage>

#include <chrono>
#include <iterator>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::desktop {
namespace {

namespace fs = std::filesystem;
using test::PrivateDisplay;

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

/// The program with the scripted phone stored as its paired phone and the store seeded with older entries; the
/// phone is connected before each case.
class TimelineOnDisplay : public test::ScriptedPhoneOnDisplay {
protected:
    void SetUp() override {
        // A minute at most: what should show shows in seconds, and a case that fails should not wait out four.
        m_read_seconds = 60;
        ScriptedPhoneOnDisplay::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(connect_phone());
    }

    void before_start() override { seed_store(); }

    /// The desktop's opener: a recorder that writes each address it is given on a line of its own, first on PATH,
    /// after noting every socket it was handed (a browser started so would hold it as long as it runs).
    std::vector<std::pair<std::string, std::string>> extra_env() override {
        const auto bin = m_dir.path() / "bin";
        fs::create_directories(bin);
        m_opened = m_dir.path() / "opened";
        m_opener_sockets = m_dir.path() / "opener-sockets";
        std::ofstream(bin / "xdg-open") << "#!/bin/sh\nfor fd in /proc/$$/fd/*; do case \"$(readlink \"$fd\")\" in socket:*) "
                                           "echo \"$fd\" >> '"
                                        << m_opener_sockets.string() << "';; esac; done\nprintf '%s\\n' \"$1\" >> '"
                                        << m_opened.string() << "'\n";
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        return {{"PATH", bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")}};
    }

    /// What the opener was given so far.
    [[nodiscard]] std::string opened() const {
        std::ifstream in(m_opened);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    /// The clipboard's content as `type`, read by xclip from the program's display.
    [[nodiscard]] std::string clipboard_as(const std::string& type) const {
        std::string command = "xclip -selection clipboard -t " + type + " -o";
        for (const auto& [name, value] : m_display->env()) command = name + "='" + value + "' " + command;
        std::string out;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
            (void)::pclose(pipe);
        }
        return out;
    }

    fs::path m_opened;
    fs::path m_opener_sockets;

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

    /// Types into the timeline's search box, replacing what it held.
    bool search_for(const std::string& text) {
        const auto box = find("text", "Search timeline");
        if (!box || m_display->click_at(box->centre_x(), box->centre_y()) != 0) return false;
        return m_display->xdotool({"key", "--clearmodifiers", "ctrl+a", "BackSpace"}) == 0 &&
               (text.empty() || m_display->xdotool({"type", "--delay", "20", text}) == 0);
    }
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
        ASSERT_EQ(m_display->xdotool_at(list->centre_x(), list->centre_y() + 120,
                                        {"click", "--repeat", "25", "--delay", "4", "5"}),
                  0);
        // Any row from the 200th on: how far one round's wheel turns carry the list depends on the machine. One
        // read of the tree as the round left it, as a wait for the row would sit out its time on every round
        // but the last, and the next round's turns are what bring it.
        const auto rows = m_reader->boxes("label|static", "archive-(0[2-9]\\d\\d|1\\d\\d\\d)\\.txt");
        paged = rows && !rows->empty();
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

TEST_F(TimelineOnDisplay, EachRowActionDoesWhatItSays) {
    // A picture from the phone: its row offers every action.
    const auto files = m_dir.path() / "phone-files";
    fs::create_directories(files);
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(qRgb(200, 90, 30));
    ASSERT_TRUE(picture.save(QString::fromStdString((files / "sunset.png").string()), "PNG"));
    ASSERT_TRUE(m_phone->command("send-file " + (files / "sunset.png").string())) << m_phone->transcript();
    ASSERT_TRUE(m_phone->await("files-sent")) << m_phone->transcript() << log();
    ASSERT_TRUE(press("push button", "View all")) << log();
    ASSERT_TRUE(search_for("sunset")) << log();
    ASSERT_TRUE(find("label|static", "sunset\\.png")) << log();

    // Open hands the saved file to the desktop's opener, Show in folder its folder.
    ASSERT_TRUE(press("push button", "^Open$")) << log();
    ASSERT_TRUE(eventually([&] { return opened().find("sunset.png") != std::string::npos; })) << opened() << log();
    const auto saved = opened().substr(0, opened().find('\n'));
    ASSERT_TRUE(saved.starts_with("file://")) << saved;
    const fs::path file = saved.substr(7);
    EXPECT_TRUE(fs::is_regular_file(file)) << file;
    // The opener holds none of the program's sockets: a browser it starts would keep the program's ports taken.
    EXPECT_EQ(read_all(m_opener_sockets), "");
    ASSERT_TRUE(press("push button", "^Show in folder$")) << log();
    EXPECT_TRUE(eventually([&] {
        return opened().find("file://" + file.parent_path().string() + "\n") != std::string::npos;
    })) << opened();

    // Copy puts the picture on the clipboard.
    ASSERT_TRUE(press("push button", "^Copy$")) << log();
    EXPECT_TRUE(eventually([&] {
        QImage copied;
        const auto bytes = clipboard_as("image/png");
        return copied.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size())) &&
               copied.size() == QSize(64, 48) && copied.pixel(10, 10) == qRgb(200, 90, 30);
    })) << log();

    // Send again: the phone gets it back, and the send is a row of its own.
    ASSERT_TRUE(press("push button", "^Send again$")) << log();
    ASSERT_TRUE(m_phone->await("files-received")) << m_phone->transcript() << log();
    EXPECT_TRUE(eventually([&] { return stored("sunset") == 2; })) << log();

    // Remove takes one row away, Clear all (confirmed) the rest.
    ASSERT_TRUE(press("push button", "^Remove from timeline$")) << log();
    EXPECT_TRUE(eventually([&] { return stored("sunset") == 1; })) << log();
    // Clear all is offered on the whole list only.
    ASSERT_TRUE(search_for("")) << log();
    ASSERT_TRUE(press("push button", "^Clear all$")) << log();
    ASSERT_TRUE(press("push button", "^Clear timeline$")) << log();
    EXPECT_TRUE(eventually([&] { return stored("archive-") == 0 && stored("sunset") == 0; })) << log();
    EXPECT_TRUE(find("label|static", "No recent activity")) << log();
    EXPECT_TRUE(fs::is_regular_file(file)) << "the saved file stays";
}

}  // namespace
}  // namespace vellumtide::desktop
