// The photo backup of the real program on a private X server, with a phone paired whose library is a folder
// of real files. Turned on from the settings page, the phone's new photos land in the backup folder under
// their year and month, with their dates and their bytes; a photo already there is no second copy, another
// file of the same name stays as it was, and a hostile name stays inside the folder. A phone that drops in the
// middle of a large photo sends the rest once it is back: one whole file, nothing partial left. The status
// line under the phone follows what the backup does.

#include "photo_backup/backup_records.hpp"
#include "vellumtide/core/transfer/events.hpp"
#include "photos/photo_browser.hpp"
#include "vellumtide/core/node/events.hpp"
#include "vellumtide/core/session/action_parts.hpp"
#include "vellumtide/core/photos/library.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QUrl>

#include "../paired_display.hpp"
#include "../private_modes.hpp"
#include "../screen_reader.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace vellumtide::desktop {
namespace {

namespace fs = std::filesystem;
namespace ts = test_support;
using core::photos::PhotoAlbum;
using core::photos::PhotoCursor;
using core::photos::PhotoItem;
using core::photos::PhotoThumb;

constexpr std::int64_t day_ms = 86'400'000;
/// 2024-03-10 12:00 UTC: the photos go back from here a few days apart, across a month's end.
constexpr std::int64_t newest_ms = 1'710'072'000'000;
constexpr std::uint64_t large_size = 64ULL * 1024 * 1024;

/// The phone's library: files of a folder, newest first; a file's listed name may differ from its name here.
class PhoneLibrary final : public core::photos::PhotoLibrary {
public:
    struct Entry {
        PhotoItem item;
        fs::path file;
    };

    explicit PhoneLibrary(fs::path folder) : m_folder(std::move(folder)) { fs::create_directories(m_folder); }

    /// A real picture of its own colour, listed under `listed`.
    PhotoItem add_photo(int n, std::string listed, std::int64_t date) {
        QImage image(64 + n, 48, QImage::Format_RGB32);
        image.fill(QColor::fromHsv((n * 47) % 360, 200, 200));
        const auto file = m_folder / ("photo-" + std::to_string(n) + ".jpg");
        EXPECT_TRUE(image.save(QString::fromStdString(file.string()), "JPEG", 90));
        return add(PhotoItem{"img:" + std::to_string(n), std::move(listed), date, fs::file_size(file), 64U + n, 48U,
                             std::nullopt, std::nullopt},
                   file);
    }
    PhotoItem add_video(int n, std::int64_t date) {
        const auto file = m_folder / ("video-" + std::to_string(n) + ".mp4");
        std::ofstream(file, std::ios::binary) << "not really a video " << n;
        return add(PhotoItem{"video:" + std::to_string(n), "VID_" + std::to_string(n) + ".mp4", date, fs::file_size(file),
                             0, 0, std::nullopt, 3'000U},
                   file);
    }
    /// A large photo: a sparse file with a few marked places, so it costs little here.
    PhotoItem add_large(std::int64_t date) {
        const auto file = m_folder / "large.jpg";
        {
            std::ofstream out(file, std::ios::binary);
            for (std::uint64_t at = 0; at < large_size; at += 8 * 1024 * 1024) {
                out.seekp(static_cast<std::streamoff>(at));
                out << "mark " << at;
            }
            out.seekp(static_cast<std::streamoff>(large_size - 1));
            out.put('!');
        }
        return add(PhotoItem{"img:large", "PANORAMA.jpg", date, large_size, 8000, 2000, std::nullopt, std::nullopt}, file);
    }

    std::expected<std::vector<PhotoAlbum>, std::string> photo_albums() override { return std::vector<PhotoAlbum>{}; }
    std::expected<std::vector<PhotoItem>, std::string> photo_list(std::optional<std::string>,
                                                                  std::optional<PhotoCursor> cursor,
                                                                  std::uint32_t limit) override {
        std::lock_guard lock(m_mutex);
        std::vector<PhotoItem> page;
        for (const auto& e : sorted()) {
            if (cursor && !(e.item.date < cursor->before ||
                            (e.item.date == cursor->before && e.item.id < cursor->before_id)))
                continue;
            if (page.size() >= limit) break;
            page.push_back(e.item);
        }
        return page;
    }
    /// A small PNG of each photo asked for.
    std::expected<std::vector<PhotoThumb>, std::string> photo_thumbnails(std::vector<std::string> ids) override {
        std::lock_guard lock(m_mutex);
        std::vector<PhotoThumb> out;
        for (const auto& id : ids) {
            const auto found = std::ranges::find(m_entries, id, [](const Entry& e) { return e.item.id; });
            if (found == m_entries.end() || found->item.duration) continue;
            QImage image(QString::fromStdString(found->file.string()));
            if (image.isNull()) continue;
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.scaled(48, 48, Qt::KeepAspectRatio).save(&buffer, "PNG");
            out.push_back({id, std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
        }
        return out;
    }
    std::expected<std::uint32_t, std::string> delete_photos(std::vector<std::string>) override { return 0U; }

    std::expected<std::vector<core::transfer::SendItem>, core::RequestError> files_of(const std::vector<std::string>& ids) {
        std::lock_guard lock(m_mutex);
        std::vector<core::transfer::SendItem> out;
        for (const auto& id : ids) {
            const auto found = std::ranges::find(m_entries, id, [](const Entry& e) { return e.item.id; });
            if (found == m_entries.end()) return std::unexpected(core::RequestError::gone());
            ++m_sent[id];
            out.push_back(core::transfer::SendItem{found->file.filename().string(), std::nullopt, found->file});
        }
        return out;
    }
    [[nodiscard]] int times_sent(const std::string& id) {
        std::lock_guard lock(m_mutex);
        return m_sent[id];
    }

private:
    PhotoItem add(PhotoItem item, fs::path file) {
        std::lock_guard lock(m_mutex);
        m_entries.push_back(Entry{item, std::move(file)});
        return item;
    }
    [[nodiscard]] std::vector<Entry> sorted() const {
        auto out = m_entries;
        std::ranges::sort(out, [](const Entry& a, const Entry& b) {
            return a.item.date != b.item.date ? a.item.date > b.item.date : a.item.id > b.item.id;
        });
        return out;
    }

    fs::path m_folder;
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
    std::map<std::string, int> m_sent;
};

// Read whole, not a character at a time: the large photo is 64 MiB, and its four reads a character at a time
// took most of the suite's minute under the sanitizers.
std::string bytes_of(const fs::path& file) { return read_all(file); }

/// Every regular file below `root`, relative to it.
std::vector<std::string> files_below(const fs::path& root) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) out.push_back(fs::relative(it->path(), root).string());
    std::ranges::sort(out);
    return out;
}

/// The id of a process that has ended.
pid_t ended_process() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

class PhotoBackupProgram : public test::PairedOnDisplay {
protected:
    std::vector<std::pair<std::string, std::string>> extra_env() override {
        m_reader = std::make_unique<test::ScreenReader>(m_dir.path(), *m_display);
        auto env = m_reader->program_env();
        env.emplace_back("TZ", "UTC");
        // What the program opens is written down instead of shown.
        const auto bin = m_dir.path() / "bin";
        fs::create_directories(bin);
        std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_list().string() << "'\n";
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        env.emplace_back("PATH", bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
        return env;
    }
    ts::TestNodeOptions phone_options() override {
        ts::TestNodeOptions options;
        options.capabilities = {"photos.read"};
        options.action_parts = core::session::parts_of<core::photos::PhotoLibrary>(m_library);
        options.file_transfer = true;
        return options;
    }
    void start_on_backup() {
        m_paired->phone().files()->set_shared_photos(
            [library = m_library](const std::vector<std::string>& ids) { return library->files_of(ids); });
        ASSERT_TRUE(m_reader->press("page tab", "Settings")) << qml_log();
        ASSERT_TRUE(logged("page shown: settings")) << qml_log();
        ASSERT_TRUE(m_reader->press("page tab", "Files & Sync")) << qml_log();
        ASSERT_TRUE(logged("settings section shown: files_sync")) << qml_log();
    }

    [[nodiscard]] std::string qml_log() const { return read_all(m_paired->data() / "logs" / "qml.log"); }
    [[nodiscard]] bool logged(const std::string& line) const {
        return eventually([&] { return qml_log().find(line) != std::string::npos; });
    }
    [[nodiscard]] fs::path home() const { return m_dir.path() / "home"; }
    [[nodiscard]] fs::path opened_list() const { return m_dir.path() / "opened"; }
    [[nodiscard]] fs::path backup_folder() const { return home() / "Pictures" / "Vellumtide" / "Test Phone"; }
    [[nodiscard]] fs::path month_of(std::int64_t date) const { return backup_folder() / photo_backup::date_folder(date); }
    [[nodiscard]] test::Box window_box() const { return m_display->geometry(m_main); }
    /// Clicks the switch the screen reader names so.
    void flip(const std::string& name) {
        const auto box = m_reader->find("check box", name);
        ASSERT_TRUE(box) << "no switch " << name << "\n" << qml_log();
        ASSERT_EQ(m_display->click_at(box->centre_x(), box->centre_y()), 0);
    }
    void screenshot(const std::string& name) {
        EXPECT_TRUE(test::PrivateDisplay::save(m_display->settled_capture(window_box()), name));
    }
    /// The largest file now in the program's staging folder for the phone's transfers.
    [[nodiscard]] std::uintmax_t staged_bytes() {
        std::uintmax_t most = 0;
        std::error_code ec;
        const auto root = m_paired->data() / "incoming" / phone_id().to_string();
        for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file(ec)) most = std::max(most, it->file_size(ec));
        return most;
    }

    std::unique_ptr<test::ScreenReader> m_reader;
    std::shared_ptr<PhoneLibrary> m_library = std::make_shared<PhoneLibrary>(m_dir.path() / "phone-photos");
};

TEST_F(PhotoBackupProgram, NewPhotosAreFiledByMonthAPhoneThatDropsMidPhotoResumesAndTheLineFollows) {
    // The backup always keeps some room free; on a disk short of it the program rightly says the drive is full.
    const auto room = photo_backup::free_bytes(m_dir.path());
    ASSERT_TRUE(photo_backup::room_for(room, 2 * large_size))
        << "this machine's disk has only " << room.value_or(0) / (1024 * 1024) << " MiB free, short of the "
        << photo_backup::kept_free / (1024 * 1024) << " MiB the backup keeps free and the photos this case copies";
    // The program files by UTC months here, and so does this test.
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // Eight photos from 2024-03-10 back to 2024-02-24, and a video.
    std::vector<PhotoItem> photos;
    for (int n = 0; n < 8; ++n) {
        std::string name = "IMG_" + std::to_string(n) + ".jpg";
        if (n == 2) name = "SAME.jpg";
        if (n == 3) name = "CLASH.jpg";
        if (n == 4) name = "../../../escape.jpg";
        if (n == 5) name = "con.jpg";
        photos.push_back(m_library->add_photo(n, name, newest_ms - n * 2 * day_ms - n * 1000));
    }
    const auto video = m_library->add_video(0, newest_ms - 3 * day_ms);
    // The same photo and another file of the name are in its month already.
    fs::create_directories(month_of(photos[2].date));
    fs::create_directories(month_of(photos[3].date));
    fs::copy_file(m_dir.path() / "phone-photos" / "photo-2.jpg", month_of(photos[2].date) / "SAME.jpg");
    std::ofstream(month_of(photos[3].date) / "CLASH.jpg") << "the PC's own file";

    // Copies a program killed mid-copy left in a month folder: those whose copier is gone or that lay unchanged for
    // over a day go when the backup starts; a live copier's and any other name stay.
    const auto leftovers = month_of(photos[0].date);
    fs::create_directories(leftovers);
    const auto gone_pid = std::to_string(ended_process());
    const auto live_pid = std::to_string(::getpid());
    struct Leftover {
        std::string name;
        bool old;
        bool gone;
    };
    const std::vector<Leftover> leftover_cases{
        {".IMG_9.jpg." + gone_pid + "-0.vellumtide-part", false, true},
        {".IMG_9.jpg." + live_pid + "-0.vellumtide-part", true, true},
        {".IMG_9.jpg." + live_pid + "-1.vellumtide-part", false, false},
        {"IMG_9.jpg." + gone_pid + "-0.vellumtide-part", false, false},
    };
    for (const auto& c : leftover_cases) {
        std::ofstream(leftovers / c.name) << "half a photo";
        if (c.old) fs::last_write_time(leftovers / c.name, fs::file_time_type::clock::now() - std::chrono::hours(48));
    }

    ASSERT_NO_FATAL_FAILURE(start());
    // The home page's digest names the newest photo with its thumbnail, kept in the photos cache.
    const auto newest_thumb = photos::thumb_file(m_paired->data(), phone_id(), photos[0].id);
    EXPECT_TRUE(eventually([&] { return fs::exists(newest_thumb); })) << newest_thumb << "\n" << log();
    screenshot("photo-backup-home-digest");
    ASSERT_NO_FATAL_FAILURE(start_on_backup());
    ASSERT_TRUE(logged("photo backup status: Test Phone: Off")) << qml_log();
    screenshot("photo-backup-off");

    ASSERT_NO_FATAL_FAILURE(flip("Back up Test Phone"));
    ASSERT_TRUE(logged("photo backup status: Test Phone: Up to date, 8 backed up")) << qml_log() << log();
    EXPECT_NE(qml_log().find("photo backup status: Test Phone: Copying, "), std::string::npos) << qml_log();
    screenshot("photo-backup-done");

    for (const auto& c : leftover_cases) {
        EXPECT_EQ(!fs::exists(leftovers / c.name), c.gone) << c.name << "\n" << log();
        fs::remove(leftovers / c.name);
    }

    // Each photo in its month with the phone's bytes and its date; nothing left in the receive folder.
    for (std::size_t n = 0; n < photos.size(); ++n) {
        const auto month = month_of(photos[n].date);
        const std::string name = n == 3 ? "CLASH (2).jpg" : n == 4 ? "escape.jpg" : n == 5 ? "" : photos[n].name;
        if (name.empty()) continue;
        const auto file = month / name;
        EXPECT_EQ(bytes_of(file), bytes_of(m_dir.path() / "phone-photos" / ("photo-" + std::to_string(n) + ".jpg")))
            << file;
        if (n == 2) continue;  // the PC's own copy keeps its own date
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::file_clock::to_sys(fs::last_write_time(file)).time_since_epoch())
                      .count(),
                  photos[n].date)
            << file;
    }
    EXPECT_EQ(bytes_of(month_of(photos[3].date) / "CLASH.jpg"), "the PC's own file");
    EXPECT_FALSE(fs::exists(month_of(photos[2].date) / "SAME (2).jpg")) << "the photo already there is no second copy";
    const auto filed = files_below(backup_folder());
    EXPECT_EQ(filed.size(), 9U) << ::testing::PrintToString(filed);  // 8 photos and the PC's own file
    EXPECT_TRUE(std::ranges::none_of(filed, [](const std::string& f) { return f.find("VID_") != std::string::npos; }))
        << "videos wait until they are asked for";
    EXPECT_EQ(files_below(home() / "Downloads" / "Vellumtide"), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(home() / "Pictures" / "escape.jpg"));
    EXPECT_FALSE(fs::exists(home() / "escape.jpg"));
    const auto state = read_all(m_paired->data() / "photo-backup" / (phone_id().to_string() + ".json"));
    EXPECT_NE(state.find(R"("enabled":true)"), std::string::npos) << state;
    EXPECT_NE(state.find(R"("pending":{})"), std::string::npos) << state;

    // A large new photo; the phone drops while it is on its way and comes back.
    auto events = m_paired->phone().node().subscribe();
    const auto large = m_library->add_large(newest_ms + day_ms);
    ASSERT_TRUE(m_reader->press("push button", "Back up now")) << qml_log();
    ASSERT_TRUE(eventually([&] { return staged_bytes() > 0; })) << "the large photo never started\n" << log();
    auto session = m_paired->phone().node().session(m_paired->pc());
    ASSERT_TRUE(session);
    session->cancel_token().cancel();
    // The phone's send stopped part way through and waits for the program again.
    const auto interrupted = ts::next_event(
        m_paired->runtime(), events,
        [](const core::node::NodeEvent& e) {
            const auto* u = core::node::event_as<core::transfer::TransferUpdated>(e);
            using Kind = core::transfer::TransferState::Kind;
            return u != nullptr && !u->transfer.incoming &&
                   (u->transfer.state.kind == Kind::Waiting || u->transfer.state.kind == Kind::Paused) &&
                   u->transfer.bytes_done < large_size;
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(limit));
    ASSERT_TRUE(interrupted) << "the phone's send was not interrupted part way\n" << log();
    const auto back = m_paired->connect(std::chrono::duration_cast<std::chrono::milliseconds>(limit));
    ASSERT_TRUE(back) << back.error();
    ASSERT_TRUE(logged("photo backup status: Test Phone: Up to date, 9 backed up")) << qml_log() << log();
    const auto large_file = month_of(large.date) / "PANORAMA.jpg";
    EXPECT_EQ(fs::file_size(large_file), large_size);
    EXPECT_EQ(bytes_of(large_file), bytes_of(m_dir.path() / "phone-photos" / "large.jpg"));
    EXPECT_EQ(m_library->times_sent("img:large"), 1) << "resumed, not asked for again";
    const auto after = files_below(backup_folder());
    EXPECT_EQ(after.size(), 10U) << ::testing::PrintToString(after);
    EXPECT_TRUE(std::ranges::none_of(after, [](const std::string& f) { return f.find(".vellumtide") != std::string::npos; }))
        << ::testing::PrintToString(after);
    EXPECT_EQ(files_below(home() / "Downloads" / "Vellumtide"), std::vector<std::string>{});

    // Videos once asked for: the whole list is read again and only the video is new.
    ASSERT_NO_FATAL_FAILURE(flip("Include videos"));
    ASSERT_TRUE(logged("photo backup status: Test Phone: Up to date, 10 backed up")) << qml_log() << log();
    EXPECT_EQ(bytes_of(month_of(video.date) / "VID_0.mp4"), bytes_of(m_dir.path() / "phone-photos" / "video-0.mp4"));
    EXPECT_EQ(m_library->times_sent("img:0"), 1) << "a copied photo is never asked for again";

    // Off: the line says so.
    ASSERT_NO_FATAL_FAILURE(flip("Back up Test Phone"));
    ASSERT_TRUE(logged("photo backup status: Test Phone: Off")) << qml_log();
    ASSERT_TRUE(m_display->resize_drawn(m_main, 880, 600, m_paired->data() / "logs" / "qml.log"));
    screenshot("photo-backup-min");

    // The command palette opens the phone's newest photo: it comes from the phone and is opened here.
    ASSERT_EQ(m_display->focus(m_main), 0);
    ASSERT_EQ(m_display->xdotool({"key", "ctrl+k"}), 0);
    ASSERT_TRUE(eventually([&] { return log().find("command palette shown") != std::string::npos; })) << log();
    ASSERT_EQ(m_display->xdotool({"type", "open last photo"}), 0);
    ASSERT_EQ(m_display->xdotool({"key", "Return"}), 0);
    ASSERT_TRUE(eventually([&] { return !read_all(opened_list()).empty(); })) << "nothing was opened\n" << log();
    auto url = read_all(opened_list());
    url = url.substr(0, url.find('\n'));
    ASSERT_TRUE(url.starts_with("file://")) << url;
    EXPECT_EQ(bytes_of(QUrl(QString::fromStdString(url)).toLocalFile().toStdString()),
              bytes_of(m_dir.path() / "phone-photos" / "large.jpg"))
        << "the newest photo is the large one";
    // The backup's state, the thumbnails and the opened photo in the data folder are the user's alone, each
    // folder and each file on its own; the copies in the backup folder are the user's photos, left to the umask.
    EXPECT_EQ(test::wider_than_private(m_paired->data()), std::vector<std::string>{});
}

}  // namespace
}  // namespace vellumtide::desktop
