// Folder sync passes against a phone whose storage is a real folder, over a real store: both sides converge
// after changes on either side, a file changed on both keeps the PC's version under its conflict name (never
// overwriting an earlier one), a download the phone broke off resumes from where it stopped without a second
// copy, and a phone that sends more than it announced changes nothing. Nothing is written through a link in the
// PC folder; a PC file that changes while the phone's comes, or a phone file that changes before the PC's goes,
// is never replaced unseen; what both sides agreed on outlives a restart.

#include "folder_sync/engine.hpp"
#include "folder_sync/folder_sync.hpp"
#include "temp_dir.hpp"

#include "vellumtide/core/store/store.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

namespace vellumtide::desktop::folder_sync {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

void write(const fs::path& path, const std::string& text, std::int64_t mtime_ms) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    const struct timespec times[2] = {{0, UTIME_OMIT}, {mtime_ms / 1000, (mtime_ms % 1000) * 1'000'000}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

std::int64_t mtime_of(const fs::path& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1'000'000;
}

std::vector<std::string> files_below(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) out.push_back(fs::relative(entry.path(), root).string());
    std::ranges::sort(out);
    return out;
}

/// A phone whose storage is a folder of the test's.
class FolderPhone final : public SyncPhone {
public:
    explicit FolderPhone(fs::path root) : m_root(std::move(root)) {}

    std::optional<std::uint64_t> cut_after;  // the next read stops after this many bytes
    bool send_extra = false;                 // reads send one byte more than the file holds
    bool deny = false;
    std::set<std::string> unlistable;        // folders whose listing is refused while their files read
    std::function<void()> mid_read;          // runs once, after the first piece of the next read was taken
    std::function<void()> after_listing;     // runs once, after the next listing of the phone's folder
    std::function<void()> on_mkdir;          // runs once, when the next folder is made (before its file is sent)
    std::vector<std::pair<std::string, std::uint64_t>> reads;
    std::vector<std::string> uploads;

    std::expected<std::vector<StorageEntry>, RequestError> list(const std::string& path) override {
        if (deny || unlistable.contains(path)) return std::unexpected(RequestError::denied());
        std::error_code ec;
        std::vector<StorageEntry> out;
        for (fs::directory_iterator it(m_root / path, ec), end; !ec && it != end; it.increment(ec)) {
            const bool dir = it->is_directory();
            out.push_back({it->path().filename().string(), dir ? 0 : static_cast<std::uint64_t>(it->file_size()),
                           mtime_of(it->path()), dir});
        }
        if (ec) return std::unexpected(RequestError::gone());
        if (auto hook = std::exchange(after_listing, nullptr)) hook();
        return out;
    }

    class Bytes final : public PhoneBytes {
    public:
        Bytes(std::string data, std::optional<std::uint64_t> cut, std::function<void()> mid_read)
            : m_data(std::move(data)), m_cut(cut), m_mid_read(std::move(mid_read)) {}
        std::expected<std::size_t, RequestError> read(std::span<std::uint8_t> buffer) override {
            if (m_at > 0)
                if (auto hook = std::exchange(m_mid_read, nullptr)) hook();
            if (m_cut && m_at >= *m_cut) return std::unexpected(RequestError::offline());
            std::size_t n = std::min(buffer.size(), m_data.size() - m_at);
            if (m_cut) n = std::min<std::size_t>(n, *m_cut - m_at);
            std::memcpy(buffer.data(), m_data.data() + m_at, n);
            m_at += n;
            return n;
        }

    private:
        std::string m_data;
        std::optional<std::uint64_t> m_cut;
        std::function<void()> m_mid_read;
        std::size_t m_at = 0;
    };

    std::expected<PhoneRead, RequestError> read(const std::string& path, std::uint64_t offset) override {
        reads.emplace_back(path, offset);
        const std::string whole = read_all(m_root / path);
        std::string rest = offset < whole.size() ? whole.substr(offset) : std::string();
        core::storage::StorageReadMeta meta{whole.size(), mtime_of(m_root / path), rest.size()};
        if (send_extra) rest += 'x';
        auto cut = std::exchange(cut_after, std::nullopt);
        return PhoneRead{meta, std::make_unique<Bytes>(std::move(rest), cut, std::exchange(mid_read, nullptr))};
    }
    std::expected<std::optional<core::storage::StorageReadMeta>, RequestError> stat(const std::string& path) override {
        std::error_code ec;
        if (!fs::is_regular_file(m_root / path, ec)) return std::nullopt;
        return core::storage::StorageReadMeta{fs::file_size(m_root / path), mtime_of(m_root / path), 0};
    }
    std::expected<core::storage::StorageWriteDone, RequestError> upload(const std::string& path,
                                                                      platform::files::UniqueFd local) override {
        uploads.push_back(path);
        struct stat status {};
        if (!local || ::fstat(local.get(), &status) != 0) return std::unexpected(RequestError::io("not open"));
        std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
        if (::pread(local.get(), bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
            return std::unexpected(RequestError::io("short read"));
        write(m_root / path, bytes, static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1'000'000);
        return core::storage::StorageWriteDone{fs::file_size(m_root / path), mtime_of(m_root / path)};
    }
    std::expected<void, RequestError> mkdir(const std::string& path) override {
        if (auto hook = std::exchange(on_mkdir, nullptr)) hook();
        fs::create_directories(m_root / path);
        return {};
    }

private:
    fs::path m_root;
};

constexpr std::int64_t day_ms = 1'798'502'400'000;  // 2026-12-29

class FolderSyncEngine : public testing::Test {
protected:
    FolderSyncEngine() : m_phone(std::make_shared<FolderPhone>(m_dir.path() / "phone")) {
        fs::create_directories(m_phone_folder);
        fs::create_directories(m_data);
        m_rule = {"sync-1", "phone", "Internal/Sync", (m_dir.path() / "pc").string(), "two_way", true};
        restart();
    }
    SyncSummary pass() { return m_engine->sync_all({m_rule}, day_ms + 3'600'000, "host"); }
    /// As a new start of the program: the store opened again, an engine made anew over it.
    void restart(std::size_t max_agreed = max_agreed_files) {
        m_engine.reset();
        m_store.reset();
        auto opened = core::store::Store::open(m_data);
        ASSERT_TRUE(opened) << opened.error();
        m_store.emplace(std::move(*opened));
        m_engine = std::make_unique<Engine>([this](const std::string& id) { return id == "phone" ? m_phone : nullptr; },
                                            [this] { return &*m_store; }, max_agreed);
    }

    TempDir m_dir;
    fs::path m_phone_folder = m_dir.path() / "phone" / "Internal" / "Sync";
    fs::path m_pc = m_dir.path() / "pc";
    fs::path m_data = m_dir.path() / "data";
    std::shared_ptr<FolderPhone> m_phone;
    settings::FolderSyncRule m_rule;
    std::optional<core::store::Store> m_store;
    std::unique_ptr<Engine> m_engine;
};

TEST_F(FolderSyncEngine, BothSidesConvergeAndAFileChangedOnBothKeepsThePcsVersionApart) {
    const std::int64_t t = 1'700'000'000'000;
    write(m_phone_folder / "a.txt", "phone a", t);
    write(m_phone_folder / "sub" / "b.txt", "phone b", t);
    write(m_phone_folder / ".nomedia", "", t);
    write(m_pc / "c.txt", "pc c", t);
    EXPECT_EQ(pass(), (SyncSummary{3, 0, 0}));
    EXPECT_EQ(files_below(m_pc), (std::vector<std::string>{"a.txt", "c.txt", "sub/b.txt"}));
    EXPECT_EQ(files_below(m_phone_folder), (std::vector<std::string>{".nomedia", "a.txt", "c.txt", "sub/b.txt"}));
    EXPECT_EQ(read_all(m_pc / "sub" / "b.txt"), "phone b");
    EXPECT_EQ(read_all(m_phone_folder / "c.txt"), "pc c");
    EXPECT_EQ(pass(), (SyncSummary{0, 0, 0})) << "a second pass finds both sides equal";

    write(m_phone_folder / "a.txt", "phone a, edited", t + 60'000);
    write(m_pc / "c.txt", "pc c, edited", t + 60'000);
    EXPECT_EQ(pass(), (SyncSummary{2, 0, 0}));
    EXPECT_EQ(read_all(m_pc / "a.txt"), "phone a, edited");
    EXPECT_EQ(read_all(m_phone_folder / "c.txt"), "pc c, edited");

    // Deleted on the PC: fetched again, nothing deleted on the phone.
    fs::remove(m_pc / "sub" / "b.txt");
    EXPECT_EQ(pass(), (SyncSummary{1, 0, 0}));
    EXPECT_EQ(read_all(m_pc / "sub" / "b.txt"), "phone b");

    for (int round = 0; round < 2; ++round) {
        write(m_phone_folder / "a.txt", "phone's edit " + std::to_string(round), t + 120'000 + round * 60'000);
        write(m_pc / "a.txt", "pc's edit, longer " + std::to_string(round), t + 130'000 + round * 60'000);
        EXPECT_EQ(pass(), (SyncSummary{1, 0, 0})) << round;
        EXPECT_EQ(read_all(m_pc / "a.txt"), "phone's edit " + std::to_string(round));
    }
    EXPECT_EQ(read_all(m_pc / "a (conflict-20261229-host).txt"), "pc's edit, longer 0");
    EXPECT_EQ(read_all(m_pc / "a (conflict-20261229-host) 2.txt"), "pc's edit, longer 1");
    EXPECT_EQ(pass(), (SyncSummary{0, 0, 0})) << "conflict copies are never sent to the phone";
    EXPECT_FALSE(fs::exists(m_phone_folder / "a (conflict-20261229-host).txt"));
}

TEST_F(FolderSyncEngine, APhoneFolderThatDoesNotListIsLeftOutOfEveryPass) {
    const std::int64_t t = 1'700'000'000'000;
    write(m_phone_folder / "sub" / "b.txt", "phone b", t);
    write(m_phone_folder / "top.txt", "top", t);
    EXPECT_EQ(pass().synced, 2u);
    m_phone->unlistable = {"Internal/Sync/sub"};
    write(m_pc / "sub" / "new.txt", "made on the PC meanwhile", t);
    const auto pc_files = files_below(m_pc);
    const auto phone_files = files_below(m_phone_folder);
    m_phone->uploads.clear();
    m_phone->reads.clear();

    // More than a minute of passes, one after each change on the PC as the folder watch starts them.
    for (int round = 0; round < 200; ++round) {
        write(m_pc / "top.txt", "top, edit " + std::to_string(round), t + (round + 1) * 5000);
        EXPECT_EQ(pass(), (SyncSummary{1, 0, 0})) << round;
    }
    EXPECT_EQ(files_below(m_pc), pc_files) << "no conflict copy, nothing fetched below the folder";
    EXPECT_EQ(files_below(m_phone_folder), phone_files) << "nothing sent below the folder";
    EXPECT_EQ(read_all(m_pc / "sub" / "b.txt"), "phone b");
    EXPECT_TRUE(m_phone->reads.empty());
    EXPECT_EQ(m_phone->uploads, std::vector<std::string>(200, "Internal/Sync/top.txt"));

    // Listed again, the folder takes part again: the PC's new file goes up, the rest is in step.
    m_phone->unlistable.clear();
    m_phone->uploads.clear();
    EXPECT_EQ(pass(), (SyncSummary{1, 0, 0}));
    EXPECT_EQ(m_phone->uploads, std::vector<std::string>{"Internal/Sync/sub/new.txt"});
    EXPECT_EQ(read_all(m_phone_folder / "sub" / "new.txt"), "made on the PC meanwhile");
    EXPECT_EQ(files_below(m_pc), pc_files);
}

TEST_F(FolderSyncEngine, WhatAPassWritesOnThePcIsNoChangeForTheWatch) {
    const std::int64_t t = 1'700'000'000'000;
    write(m_phone_folder / "new" / "a.txt", "phone a", t);
    write(m_phone_folder / "b.txt", "phone b", t);
    write(m_pc / "b.txt", "the PC's own b, longer", t);
    write(m_pc / "c.txt", "pc c", t);
    EXPECT_EQ(pass().synced, 3u);
    ASSERT_TRUE(fs::exists(m_pc / "b (conflict-20261229-host).txt"));
    // A download into a folder it made, and a conflict's copy and download, are the pass's own.
    EXPECT_TRUE(m_engine->made_here(m_pc, {"new", "new/a.txt"}));
    EXPECT_TRUE(m_engine->made_here(m_pc, {"b.txt"}));
    // What the pass did not write, or the user changed since, is a change; so is the whole folder.
    EXPECT_FALSE(m_engine->made_here(m_pc, {"b.txt", "c.txt"}));
    EXPECT_FALSE(m_engine->made_here(m_pc, {""}));
    EXPECT_FALSE(m_engine->made_here(m_dir.path() / "elsewhere", {"b.txt"}));
    write(m_pc / "new" / "a.txt", "the user's edit", t + 60'000);
    EXPECT_FALSE(m_engine->made_here(m_pc, {"new/a.txt"}));
    fs::remove(m_pc / "b.txt");
    EXPECT_FALSE(m_engine->made_here(m_pc, {"b.txt"}));
}

TEST_F(FolderSyncEngine, ADownloadThePhoneBrokeOffResumesWithoutASecondCopy) {
    std::string big(300'000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
    write(m_phone_folder / "big.bin", big, 1'700'000'000'000);
    m_phone->cut_after = 100'000;
    EXPECT_EQ(pass(), (SyncSummary{0, 0, 0}));
    EXPECT_FALSE(fs::exists(m_pc / "big.bin")) << "the target only ever holds a whole file";
    EXPECT_EQ(fs::file_size(m_pc / ".big.bin.vellumtide.part"), 100'000u);

    EXPECT_EQ(pass(), (SyncSummary{1, 0, 0}));
    EXPECT_EQ(read_all(m_pc / "big.bin"), big);
    EXPECT_EQ(files_below(m_pc), (std::vector<std::string>{"big.bin"}));
    ASSERT_EQ(m_phone->reads.size(), 2u);
    EXPECT_EQ(m_phone->reads[1].second, 100'000u) << "the second read goes on from where the first stopped";
    EXPECT_EQ(mtime_of(m_pc / "big.bin"), 1'700'000'000'000) << "the phone's time, so a restart sees them equal";

    // A kept piece of a file that has changed on the phone since is not reused.
    m_phone->cut_after = 50'000;
    write(m_phone_folder / "other.bin", big, 1'700'000'000'000);
    EXPECT_EQ(pass(), (SyncSummary{0, 0, 0}));
    std::string changed = big;
    changed[10] = 'Z';
    write(m_phone_folder / "other.bin", changed, 1'700'000'100'000);
    EXPECT_EQ(pass(), (SyncSummary{1, 0, 0}));
    EXPECT_EQ(read_all(m_pc / "other.bin"), changed);
    EXPECT_EQ(files_below(m_pc), (std::vector<std::string>{"big.bin", "other.bin"}));
}

TEST_F(FolderSyncEngine, APhoneThatSendsTooMuchOrRefusesChangesNothing) {
    write(m_phone_folder / "a.txt", "phone's", 1'700'000'100'000);
    write(m_pc / "a.txt", "pc's", 1'700'000'000'000);
    m_rule.mode = "one_way_phone_to_pc";
    m_phone->send_extra = true;
    EXPECT_EQ(pass(), (SyncSummary{0, 0, 0}));
    EXPECT_EQ(read_all(m_pc / "a.txt"), "pc's");
    EXPECT_EQ(files_below(m_pc), (std::vector<std::string>{"a.txt"}));
    EXPECT_TRUE(m_phone->uploads.empty()) << "one way never writes to the phone";

    m_phone->deny = true;
    const auto denied = pass();
    EXPECT_EQ(denied, (SyncSummary{0, 1, 0}));
    EXPECT_EQ(summary_text(denied), "The phone hasn't let this PC into its files yet. Allow it on the phone.");
    EXPECT_EQ(summary_text({2, 0, 1}), "Synced %1 file(s).");
    EXPECT_EQ(summary_text({0, 0, 1}), "Couldn't read the folder on the phone. Check that it's connected.");
    EXPECT_EQ(summary_text({}), "Folders are up to date.");
    m_rule.enabled = false;
    const auto none = pass();
    EXPECT_EQ(none, (SyncSummary{.no_rules = true})) << "a switched-off rule is skipped";
    EXPECT_EQ(summary_text(none), "No folders are set to sync. Add one in Settings › Files & Sync.");
}

/// The folder sync log's lines while it lives.
class LogLines {
public:
    LogLines() : m_ring(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256)) {
        m_ring->set_pattern("%v");
        auto logger = std::make_shared<spdlog::logger>(std::string(target), m_ring);
        logger->set_level(spdlog::level::debug);
        spdlog::drop(std::string(target));
        spdlog::register_logger(logger);
    }
    ~LogLines() { spdlog::drop(std::string(target)); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;
    [[nodiscard]] std::size_t count(std::string_view text) const {
        return static_cast<std::size_t>(std::ranges::count_if(
            m_ring->last_formatted(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
    }

private:
    static constexpr std::string_view target = "vellumtide_desktop::folder_sync";
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> m_ring;
};

TEST_F(FolderSyncEngine, NothingIsWrittenThroughALinkInThePcFolder) {
    const LogLines log;
    const std::int64_t t = 1'700'000'000'000;
    const fs::path elsewhere = m_dir.path() / "elsewhere";
    write(elsewhere / "doc.txt", "the user's newer edit", t + 60'000);
    write(elsewhere / "notes.txt", "notes kept elsewhere", t + 60'000);
    fs::create_directories(m_pc);
    fs::create_directory_symlink(elsewhere, m_pc / "linked");
    fs::create_symlink(elsewhere / "notes.txt", m_pc / "notes.txt");
    write(m_phone_folder / "linked" / "doc.txt", "the phone's old text", t);
    write(m_phone_folder / "linked" / "new.txt", "only on the phone", t);
    write(m_phone_folder / "notes.txt", "the phone's notes", t);
    write(m_phone_folder / "plain.txt", "plain", t);

    for (int round = 0; round < 2; ++round) {
        const auto summary = pass();
        EXPECT_EQ(summary.synced, round == 0 ? 1u : 0u) << round;
        EXPECT_EQ(summary.linked, 2u) << "a linked folder and a linked file, told on every pass";
        EXPECT_EQ(summary.first_linked, (m_pc / "linked").string());
    }
    EXPECT_EQ(read_all(m_pc / "plain.txt"), "plain");
    EXPECT_EQ(files_below(elsewhere), (std::vector<std::string>{"doc.txt", "notes.txt"}));
    EXPECT_EQ(read_all(elsewhere / "doc.txt"), "the user's newer edit");
    EXPECT_EQ(read_all(elsewhere / "notes.txt"), "notes kept elsewhere");
    EXPECT_TRUE(fs::is_symlink(m_pc / "notes.txt"));
    EXPECT_EQ(m_phone->reads.size(), 1u) << "only plain.txt was fetched";
    EXPECT_TRUE(m_phone->uploads.empty()) << "nothing behind a link goes to the phone either";
    EXPECT_EQ(log.count("a link in a synced folder is left out"), 2u) << "each link is logged once, not every pass";

    // What "Sync now" tells of such a pass.
    SyncSummary told{1, 0, 0, 2, (m_pc / "linked").string()};
    EXPECT_EQ(notice_text(told, nullptr),
              "Synced 1 file(s). Links aren't followed: " + (m_pc / "linked").string() + " and 1 more were left out.");
    told.linked = 1;
    EXPECT_EQ(notice_text(told, nullptr),
              "Synced 1 file(s). Links aren't followed: " + (m_pc / "linked").string() + " was left out.");

    // A folder swapped for a link after the listing (while the file before it comes): the download planned into
    // it is not written through the link.
    write(m_phone_folder / "a first.txt", "fetched first", t);
    write(m_phone_folder / "sub" / "late.txt", "fetched into sub", t);
    fs::create_directories(m_pc / "sub");
    m_phone->mid_read = [&] {
        fs::remove(m_pc / "sub");
        fs::create_directory_symlink(elsewhere, m_pc / "sub");
    };
    EXPECT_EQ(pass().synced, 1u);
    EXPECT_EQ(read_all(m_pc / "a first.txt"), "fetched first");
    EXPECT_EQ(files_below(elsewhere), (std::vector<std::string>{"doc.txt", "notes.txt"}));
}

TEST_F(FolderSyncEngine, AFolderSwappedForALinkBeforeItsFileGoesSendsNothingFromOutside) {
    const std::int64_t t = 1'700'000'000'000;
    std::string mine(1 << 20, '\0');
    for (std::size_t i = 0; i < mine.size(); ++i) mine[i] = static_cast<char>(i * 13 % 251);
    const std::string outside(1 << 20, 'S');
    const fs::path elsewhere = m_dir.path() / "elsewhere";
    write(elsewhere / "big.bin", outside, t);
    write(m_pc / "up" / "big.bin", mine, t);
    // Between the file's reading and its sending (the phone is asked for its folder first): the PC's folder
    // is moved away and a link to another folder put in its place.
    m_phone->on_mkdir = [&] {
        fs::rename(m_pc / "up", m_pc / "up-moved");
        fs::create_directory_symlink(elsewhere, m_pc / "up");
    };
    pass();
    ASSERT_EQ(m_phone->uploads, std::vector<std::string>{"Internal/Sync/up/big.bin"});
    EXPECT_EQ(read_all(m_phone_folder / "up" / "big.bin"), mine) << "the file read is the file sent";
    EXPECT_EQ(read_all(elsewhere / "big.bin"), outside);
}

TEST_F(FolderSyncEngine, APcFileThatChangesWhileThePhonesComesIsKeptAndSentNext) {
    const std::int64_t t = 1'700'000'000'000;
    std::string phone_version(300'000, '\0');
    for (std::size_t i = 0; i < phone_version.size(); ++i) phone_version[i] = static_cast<char>(i * 7 % 251);
    const std::string older = "the version both sides agreed on";
    const struct {
        const char* name;
        bool on_pc_before;
        std::function<void(const fs::path&)> meanwhile;
        std::string pc_after;
    } cases[] = {
        {"edited", true, [](const fs::path& f) { write(f, "the user's edit, made mid-download", 1'700'000'500'000); },
         "the user's edit, made mid-download"},
        {"made", false, [](const fs::path& f) { write(f, "made while it came", 1'700'000'500'000); }, "made while it came"},
        // Another file of the same size and time in its place: only the inode tells it apart.
        {"replaced", true,
         [](const fs::path& f) {
             const auto size = fs::file_size(f);
             const auto time = mtime_of(f);
             write(f.parent_path() / "replacement", std::string(size, 'R'), time);
             fs::rename(f.parent_path() / "replacement", f);
         },
         std::string(older.size(), 'R')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string(c.name) + ".bin";
        if (c.on_pc_before) {
            write(m_phone_folder / name, older, t);
            EXPECT_EQ(pass().synced, 1u);
        }
        // The phone's file changes, and while its new version comes the PC's changes too.
        write(m_phone_folder / name, phone_version, t + 100'000);
        m_phone->mid_read = [&] { c.meanwhile(m_pc / name); };
        EXPECT_EQ(pass().synced, 1u);
        const std::string copy = std::string(c.name) + " (conflict-20261229-host).bin";
        EXPECT_EQ(read_all(m_pc / name), c.pc_after) << "the PC's newer file stays";
        EXPECT_TRUE(read_all(m_pc / copy) == phone_version) << "the phone's version is kept beside it";
        EXPECT_FALSE(fs::exists(m_pc / ("." + name + ".vellumtide.part")));

        // The PC's edit goes to the phone on the next pass, and then both sides agree.
        EXPECT_EQ(pass().synced, 1u);
        EXPECT_EQ(read_all(m_phone_folder / name), c.pc_after);
        EXPECT_EQ(pass().synced, 0u);
        EXPECT_EQ(read_all(m_pc / name), c.pc_after);
    }
}

TEST_F(FolderSyncEngine, APhoneFileThatChangesBeforeThePcsGoesIsNotWrittenOver) {
    const std::int64_t t = 1'700'000'000'000;
    write(m_phone_folder / "both.txt", "agreed", t);
    EXPECT_EQ(pass().synced, 1u);
    const struct {
        const char* name;
        std::string path;
    } cases[] = {{"an edit of an agreed file", "both.txt"}, {"a file new on the PC", "new.txt"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(m_pc / c.path, "the PC's edit of " + c.path, t + 100'000);
        // After the pass has listed the phone, the phone's user saves a version of their own.
        m_phone->after_listing = [&] { write(m_phone_folder / c.path, "the phone's own, longer version", t + 200'000); };
        EXPECT_EQ(pass().synced, 1u);
        EXPECT_EQ(read_all(m_phone_folder / c.path), "the phone's own, longer version");
        EXPECT_EQ(read_all(m_pc / c.path), "the phone's own, longer version");
        EXPECT_EQ(read_all(m_pc / conflict_name(c.path, "20261229", "host")), "the PC's edit of " + c.path);
        EXPECT_EQ(pass(), (SyncSummary{0, 0, 0}));
    }
    EXPECT_TRUE(m_phone->uploads.empty());
}

TEST_F(FolderSyncEngine, WhatBothSidesAgreedOnOutlivesARestart) {
    const std::int64_t t = 1'700'000'000'000;
    write(m_phone_folder / "from phone.txt", "phone", t);
    write(m_pc / "from pc.txt", "pc", t);
    EXPECT_EQ(pass().synced, 2u);
    const LastSynced agreed = m_engine->remembered(m_rule);
    ASSERT_EQ(agreed.size(), 2u);
    EXPECT_TRUE(agreed.at("from phone.txt").hash.has_value()) << "a download knows what it wrote";
    EXPECT_TRUE(agreed.at("from pc.txt").hash.has_value()) << "an upload of an unchanged file too";

    // Edited on the PC alone while the program was closed: sent, not taken for a conflict.
    restart();
    EXPECT_EQ(m_engine->remembered(m_rule), agreed);
    write(m_pc / "from phone.txt", "edited on the PC while closed", t + 100'000);
    write(m_pc / "from pc.txt", "this one too, and longer", t + 100'000);
    EXPECT_EQ(pass().synced, 2u);
    EXPECT_EQ(read_all(m_phone_folder / "from phone.txt"), "edited on the PC while closed");
    EXPECT_EQ(read_all(m_phone_folder / "from pc.txt"), "this one too, and longer");
    EXPECT_EQ(files_below(m_pc), (std::vector<std::string>{"from pc.txt", "from phone.txt"})) << "no conflict copy";

    // A PC file only touched (its content what both agreed on) while the phone's changed: no conflict copy.
    restart();
    write(m_pc / "from pc.txt", "this one too, and longer", t + 300'000);
    write(m_phone_folder / "from pc.txt", "the phone's later edit", t + 400'000);
    EXPECT_EQ(pass().synced, 1u);
    EXPECT_EQ(read_all(m_pc / "from pc.txt"), "the phone's later edit");
    EXPECT_EQ(files_below(m_pc), (std::vector<std::string>{"from pc.txt", "from phone.txt"}));

    // A rule given the same id over other folders starts afresh; a removed rule's rows go.
    auto moved = m_rule;
    moved.pc_folder = (m_dir.path() / "elsewhere").string();
    EXPECT_TRUE(m_engine->remembered(moved).empty());
    EXPECT_EQ(m_engine->sync_all({}, day_ms, "host"), SyncSummary{.no_rules = true});
    restart();
    EXPECT_TRUE(m_engine->remembered(m_rule).empty());
}

TEST_F(FolderSyncEngine, TheAgreedFilesOfARuleAreBounded) {
    restart(2);
    for (const auto* name : {"a.txt", "b.txt", "c.txt"}) write(m_phone_folder / name, name, 1'700'000'000'000);
    EXPECT_EQ(pass().synced, 3u) << "files past the bound are still synced";
    EXPECT_EQ(m_engine->remembered(m_rule).size(), 2u);
    EXPECT_EQ(pass().synced, 0u);
    restart(2);
    EXPECT_EQ(m_engine->remembered(m_rule).size(), 2u) << "nor does the store hold more";

    // A file gone from both sides is forgotten, which makes room for the next.
    fs::remove(m_pc / "a.txt");
    fs::remove(m_phone_folder / "a.txt");
    EXPECT_EQ(pass().synced, 0u);
    EXPECT_EQ(m_engine->remembered(m_rule).size(), 1u);
    EXPECT_EQ(pass().synced, 0u);
    const auto kept = m_engine->remembered(m_rule);
    EXPECT_EQ(kept.size(), 2u);
    EXPECT_FALSE(kept.contains("a.txt"));
    EXPECT_TRUE(kept.contains("c.txt"));
}

}  // namespace
}  // namespace vellumtide::desktop::folder_sync
