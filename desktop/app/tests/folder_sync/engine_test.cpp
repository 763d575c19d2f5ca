// Folder sync passes against a phone whose storage is a real folder: both sides converge after changes on
// either side, a file changed on both keeps the PC's version under its conflict name (never overwriting an
// earlier one), a download the phone broke off resumes from where it stopped without a second copy, and a
// phone that sends more than it announced changes nothing.

#include "folder_sync/engine.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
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
    std::vector<std::pair<std::string, std::uint64_t>> reads;
    std::vector<std::string> uploads;

    std::expected<std::vector<StorageEntry>, RequestError> list(const std::string& path) override {
        if (deny) return std::unexpected(RequestError::denied());
        std::error_code ec;
        std::vector<StorageEntry> out;
        for (fs::directory_iterator it(m_root / path, ec), end; !ec && it != end; it.increment(ec)) {
            const bool dir = it->is_directory();
            out.push_back({it->path().filename().string(), dir ? 0 : static_cast<std::uint64_t>(it->file_size()),
                           mtime_of(it->path()), dir});
        }
        if (ec) return std::unexpected(RequestError::gone());
        return out;
    }

    class Bytes final : public PhoneBytes {
    public:
        Bytes(std::string data, std::optional<std::uint64_t> cut) : m_data(std::move(data)), m_cut(cut) {}
        std::expected<std::size_t, RequestError> read(std::span<std::uint8_t> buffer) override {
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
        std::size_t m_at = 0;
    };

    std::expected<PhoneRead, RequestError> read(const std::string& path, std::uint64_t offset) override {
        reads.emplace_back(path, offset);
        const std::string whole = read_all(m_root / path);
        std::string rest = offset < whole.size() ? whole.substr(offset) : std::string();
        core::storage::StorageReadMeta meta{whole.size(), mtime_of(m_root / path), rest.size()};
        if (send_extra) rest += 'x';
        auto cut = std::exchange(cut_after, std::nullopt);
        return PhoneRead{meta, std::make_unique<Bytes>(std::move(rest), cut)};
    }
    std::expected<core::storage::StorageWriteDone, RequestError> upload(const std::string& path,
                                                                      const fs::path& local) override {
        uploads.push_back(path);
        write(m_root / path, read_all(local), mtime_of(local));
        return core::storage::StorageWriteDone{fs::file_size(m_root / path), mtime_of(m_root / path)};
    }
    std::expected<void, RequestError> mkdir(const std::string& path) override {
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
        m_rule = {"sync-1", "phone", "Internal/Sync", (m_dir.path() / "pc").string(), "two_way", true};
    }
    SyncSummary pass() { return m_engine.sync_all({m_rule}, day_ms + 3'600'000, "host"); }

    TempDir m_dir;
    fs::path m_phone_folder = m_dir.path() / "phone" / "Internal" / "Sync";
    fs::path m_pc = m_dir.path() / "pc";
    std::shared_ptr<FolderPhone> m_phone;
    settings::FolderSyncRule m_rule;
    Engine m_engine{[this](const std::string& id) { return id == "phone" ? m_phone : nullptr; }};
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
    EXPECT_EQ(pass(), (SyncSummary{0, 0, 0})) << "a switched-off rule is skipped";
}

}  // namespace
}  // namespace vellumtide::desktop::folder_sync
