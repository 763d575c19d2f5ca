/*
 * Drives PhoneTree, which turns file-system calls such as open, write, flush and rename into
 * requests to a phone, and checks both what the caller gets back and which requests the phone saw.
 * The Tree tests call it directly over FakePhone, whose maps stand for the phone's storage; the
 * MountedTree tests reach it through the kernel over CountingPhone, which guards its state because
 * the mount's threads call it side by side. The tree keeps listings, so a test that edits the
 * phone's maps behind its back may have to call `forget` first. The remaining tests need no tree:
 * they cover error numbers, folder names, the folders on disk and the notices shown to the person.
 */
#include "storage/phone_mount.hpp"
#include "storage/phone_tree.hpp"
#include "storage/mount_folder.hpp"
#include "storage/refusal_prompt.hpp"

#include "mount_namespace.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <chrono>
#include <fstream>
#include <functional>
#include <latch>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace vellumtide::desktop::phone_storage {
namespace {

namespace fs = std::filesystem;

// Takes the bytes as they are, without newline translation. A file that can't be opened gives an
// empty string, so a comparison with non-empty text also proves that the file is there.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

/// A phone whose storage is a map of paths to bytes; folders are the paths' prefixes. It counts the reads it
/// started and can fail a read after some bytes, as a phone that drops mid-read.
class FakePhone final : public PhoneFiles {
public:
    // Keys have no leading slash ("DCIM/a.jpg"), while the tree's calls take one ("/DCIM/a.jpg").
    std::map<std::string, std::string> files;
    /// Folders that hold nothing (the others are the files' paths' prefixes).
    std::set<std::string> folders;
    /// Folders listed as `count` made-up files with names of `length` characters, as a phone with big folders.
    std::map<std::string, std::pair<std::size_t, std::size_t>> generated;
    /// Renames of this item fail, as when the phone drops mid-way.
    std::optional<std::string> fail_rename_of;
    // Filled before a request's outcome is decided, so refused and failed requests are in it too.
    // Reads are not; `reads_started` counts those.
    std::vector<std::string> calls;
    int reads_started = 0;
    // Counted from the start of the file, not of the stream; `read` converts it for streams that
    // start further in.
    std::optional<std::size_t> fail_after;
    /// The phone is not connected: every request fails as the node fails it then.
    bool away = false;
    /// Reads start and then hear nothing for their whole limit.
    bool silent = false;
    /// Files' times, where they are not the default.
    std::map<std::string, std::int64_t> modified;

    /// As the node lists: names this PC does not show are counted, not shown; a listing takes at most its bound.
    std::expected<PhoneListing, RequestError> list(const std::string& path) override {
        calls.push_back("list " + path);
        if (away) return std::unexpected(RequestError::offline());
        // A generated folder is answered before `files` and `folders` are looked at, so it need
        // not appear in either.
        if (auto made = generated.find(path); made != generated.end()) {
            PhoneListing out;
            const auto count = std::min(made->second.first, core::storage::max_listing_entries);
            // A folder with exactly the bound's number of entries is whole; one entry more makes
            // it cut.
            out.cut = made->second.first > count;
            for (std::size_t i = 0; i < count; ++i) {
                auto name = std::to_string(i);
                // Index 97 with length 240 becomes "97" followed by 238 x's. The length must have
                // room for the index's digits, since a shorter one would cut them off and names
                // could repeat.
                name.resize(made->second.second, 'x');
                out.entries.push_back(StorageEntry{std::move(name), 1, 1'000, false});
            }
            return out;
        }
        std::map<std::string, StorageEntry> entries;
        // The slash keeps a folder such as "DCIM2" out of the listing of "DCIM". The root's prefix
        // is empty, so it matches all paths.
        const std::string prefix = path.empty() ? "" : path + "/";
        for (const auto& [name, bytes] : files) {
            if (!name.starts_with(prefix)) continue;
            const std::string rest = name.substr(prefix.size());
            // Without a slash in the rest, the file lies directly in the folder. With one, only
            // the first part shows, as a folder: listing "Docs" turns "Docs/sub/a.txt" into the
            // folder "sub", and further files below it write the same entry again.
            const auto slash = rest.find('/');
            if (slash == std::string::npos) {
                const auto when = modified.find(name);
                // The default time, 1'000 ms after the epoch, is far older than any copy a test
                // makes on this PC. `send_not_sent` can therefore tell a phone file that was left
                // alone from one given a later time in `modified`.
                entries[rest] = StorageEntry{rest, bytes.size(), when != modified.end() ? when->second : 1'000, false};
            }
            else entries[rest.substr(0, slash)] = StorageEntry{rest.substr(0, slash), 0, 0, true};
        }
        for (const auto& folder : folders) {
            if (!folder.starts_with(prefix) || folder == path) continue;
            const std::string rest = folder.substr(prefix.size());
            const auto name = rest.substr(0, rest.find('/'));
            // Adds a name only if the files' paths have not produced it already. "Docs/empty"
            // shows as "Docs" in the root and as "empty" in "Docs".
            entries.try_emplace(name, StorageEntry{name, 0, 0, true});
        }
        // The root may be empty and still be listed; another path with nothing under it exists
        // only if it is in `folders`.
        if (entries.empty() && !path.empty() && !folders.contains(path)) return std::unexpected(RequestError::gone());
        PhoneListing out;
        for (auto& [name, entry] : entries) {
            // A folder whose names are all unclean lists no entries but has `hidden` above zero.
            // The rmdir and rename tests rely on that count to tell such a folder from an empty
            // one.
            if (core::storage::clean_entry(entry)) out.entries.push_back(entry);
            else ++out.hidden;
        }
        return out;
    }
    std::expected<std::unique_ptr<PhoneReader>, RequestError> read(const std::string& path, std::uint64_t offset) override {
        // Counted before the checks, so a read that fails to start is counted as well.
        ++reads_started;
        if (away) return std::unexpected(RequestError::offline());
        auto found = files.find(path);
        if (found == files.end()) return std::unexpected(RequestError::gone());
        // The stream opens and its first read times out: a limit of 0 bytes is reached before
        // anything is handed over.
        if (silent) return std::make_unique<Reader>("", 0, RequestError::timed_out());
        // The offset is clamped because `substr` throws for a position past the end; a stream
        // started there just gives 0 bytes. The failure point moves along with the offset: with
        // `fail_after` 500 and offset 400, the stream gives 100 bytes and then fails, and from
        // offset 500 on it fails at once.
        return std::make_unique<Reader>(found->second.substr(std::min<std::size_t>(offset, found->second.size())),
                                        fail_after ? std::optional(*fail_after > offset ? *fail_after - offset : 0)
                                                   : std::nullopt);
    }
    // Replaces the file's bytes whole. Its listed time stays what it was, since `modified` is not
    // touched.
    std::expected<void, RequestError> upload(const std::string& path, const fs::path& local) override {
        calls.push_back("upload " + path);
        if (away) return std::unexpected(RequestError::offline());
        std::ifstream in(local, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        files[path] = bytes.str();
        return {};
    }
    // Does not look for the parent folder or for an existing one of the same name; the tree's own
    // answers for those cases are what the tests check.
    std::expected<void, RequestError> mkdir(const std::string& path) override {
        calls.push_back("mkdir " + path);
        if (away) return std::unexpected(RequestError::offline());
        folders.insert(path);
        return {};
    }
    /// As the phone does: an existing name is refused; a folder moves with all it holds.
    std::expected<void, RequestError> rename(const std::string& from, const std::string& to) override {
        calls.push_back("rename " + from + " " + to);
        // The name check comes before the injected failure. A replacing rename therefore reaches
        // `fail_rename_of` only once the tree has cleared the target name, which is the moment
        // when a failure could lose the old file.
        if (exists(to)) return std::unexpected(RequestError::protocol("INTERNAL: a file or folder with that name already exists"));
        if (fail_rename_of == from) return std::unexpected(RequestError::offline());
        if (!exists(from)) return std::unexpected(RequestError::gone());
        move_prefix(files, from, to);
        move_prefix(folders, from, to);
        return {};
    }
    /// As the phone does: a folder goes with all it holds.
    std::expected<void, RequestError> remove(const std::string& path) override {
        calls.push_back("remove " + path);
        if (!exists(path)) return std::unexpected(RequestError::gone());
        // Matches the path itself or anything below it; the added slash keeps "Docs2" when "Docs"
        // is removed.
        std::erase_if(files, [&](const auto& item) { return item.first == path || item.first.starts_with(path + "/"); });
        std::erase_if(folders, [&](const auto& item) { return item == path || item.starts_with(path + "/"); });
        return {};
    }
    // A folder can exist without being in `folders`, as the prefix of a file's path, so the files
    // are searched as well.
    bool exists(const std::string& path) const {
        if (files.contains(path) || folders.contains(path)) return true;
        return std::ranges::any_of(files, [&](const auto& item) { return item.first.starts_with(path + "/"); });
    }

private:
    // Moves an item and all below it by swapping the front of each key: "Moving" to "Empty" turns
    // "Moving/y.txt" into "Empty" + "/y.txt". Works on the map of files and the set of folders
    // alike through the overloads of `key_of` and `insert_renamed`.
    template <typename Items>
    static void move_prefix(Items& items, const std::string& from, const std::string& to) {
        Items moved;
        for (auto it = items.begin(); it != items.end();) {
            const std::string& key = key_of(*it);
            if (key == from || key.starts_with(from + "/")) {
                // Must come before the erase: `key` refers into the item that the erase destroys.
                insert_renamed(moved, *it, to + key.substr(from.size()));
                it = items.erase(it);
            } else {
                ++it;
            }
        }
        // Merged after the loop, so a renamed key that sorts later is not met again and renamed
        // twice.
        items.merge(moved);
    }
    static const std::string& key_of(const std::string& item) { return item; }
    static const std::string& key_of(const std::pair<const std::string, std::string>& item) { return item.first; }
    static void insert_renamed(std::set<std::string>& out, const std::string&, std::string key) { out.insert(std::move(key)); }
    static void insert_renamed(std::map<std::string, std::string>& out, const std::pair<const std::string, std::string>& item,
                               std::string key) {
        out.emplace(std::move(key), item.second);
    }

    // A stream over bytes held in memory. Its limit counts from the stream's own first byte: no
    // value means that it runs to the end and then gives 0 bytes, and 0 means that the first read
    // fails.
    class Reader final : public PhoneReader {
    public:
        Reader(std::string bytes, std::optional<std::size_t> fail_after, RequestError failure = RequestError::offline())
            : m_bytes(std::move(bytes)), m_fail(fail_after), m_failure(std::move(failure)) {}
        std::expected<std::size_t, RequestError> read(std::span<std::uint8_t> buffer) override {
            // Once the limit is reached, each further read fails the same way; the stream does not
            // recover.
            if (m_fail && m_at >= *m_fail) return std::unexpected(m_failure);
            std::size_t n = std::min(buffer.size(), m_bytes.size() - m_at);
            // Gives the bytes before the limit as a short read first, so the failure comes with
            // the next call, as on a connection that breaks after some data has arrived.
            if (m_fail) n = std::min(n, *m_fail - m_at);
            std::copy_n(m_bytes.data() + m_at, n, buffer.data());
            m_at += n;
            return n;
        }

    private:
        std::string m_bytes;
        std::optional<std::size_t> m_fail;
        RequestError m_failure;
        // Does not pass `m_bytes.size()`, which keeps the unsigned subtraction in `read` from
        // wrapping.
        std::size_t m_at = 0;
    };
};

// A tree over a fresh FakePhone with one file in a folder and one in the root. The scratch folder
// holds files while they are open for writing; the kept folder holds what stays on this PC and
// outlives the tree, so tests rebuild `m_tree` over the same folders to act out a new mount.
class Tree : public testing::Test {
protected:
    void SetUp() override {
        m_phone->files["DCIM/a.jpg"] = std::string(1000, 'a');
        m_phone->files["notes.txt"] = "0123456789";
        // The process id keeps test processes that run at the same time out of each other's
        // folders.
        m_scratch = fs::path(testing::TempDir()) / ("vellumtide-tree-" + std::to_string(::getpid()));
        m_kept = fs::path(testing::TempDir()) / ("vellumtide-kept-" + std::to_string(::getpid()));
        // No callback is given for folders listed in part; the test about those builds its own
        // tree. The last argument records each file the phone did not take as "path as kept name".
        m_tree = std::make_unique<PhoneTree>(m_phone, m_scratch, m_kept, PhoneTree::Cut{},
                                             [this](const std::string& path, const std::string& kept, const RequestError&) {
                                                 m_not_sent.push_back(path + " as " + kept);
                                             });
    }
    void TearDown() override {
        // The tree goes before the folders it works in are deleted.
        m_tree.reset();
        std::error_code ignored;
        fs::remove_all(m_scratch, ignored);
        fs::remove_all(m_kept, ignored);
    }
    /// The phone's requests that change something, in order.
    std::vector<std::string> changes() const {
        std::vector<std::string> out;
        // Reads don't enter `calls`, so leaving out the listings leaves just the requests that
        // change the phone.
        for (const auto& call : m_phone->calls)
            if (!call.starts_with("list")) out.push_back(call);
        return out;
    }
    /// Creates `path` and writes `bytes` into it, keeping it open: `handle` takes it.
    void create_written(const char* path, const std::string& bytes, std::uint64_t& handle) {
        // A failed ASSERT returns from this helper only, not from the test. A caller that goes on
        // to use `handle` wraps the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(m_tree->create(path, handle), 0) << path;
        ASSERT_EQ(m_tree->write(handle, std::span(bytes.data(), bytes.size()), 0), static_cast<long>(bytes.size()));
    }
    // Takes a new file through its whole life: create, write, the flush of a close and the
    // release. A file meant for the phone has been uploaded by the time this returns; a hidden or
    // temporary one is in the kept folder.
    void write_new(const char* path, const std::string& bytes) {
        std::uint64_t handle = 0;
        ASSERT_NO_FATAL_FAILURE(create_written(path, bytes, handle));
        ASSERT_EQ(m_tree->flush(handle), 0);
        ASSERT_EQ(m_tree->release(handle), 0);
    }
    // A failure becomes one more name, "error" and the errno, so a single comparison of vectors
    // covers both the names and the result.
    std::vector<std::string> names_in(const char* folder) {
        std::vector<std::string> names;
        const int listed = m_tree->readdir(folder, [&](const std::string& name, const struct stat&) { names.push_back(name); });
        if (listed != 0) names.push_back("error " + std::to_string(-listed));
        return names;
    }
    // A read at the end of the file gives a shorter string, down to an empty one; a failure gives
    // "error" and the errno.
    std::string read_at(std::uint64_t handle, std::uint64_t offset, std::size_t size) {
        std::string out(size, '\0');
        const long got = m_tree->read(handle, std::span(out.data(), out.size()), offset);
        if (got < 0) return "error " + std::to_string(-got);
        out.resize(static_cast<std::size_t>(got));
        return out;
    }
    std::shared_ptr<FakePhone> m_phone = std::make_shared<FakePhone>();
    /// What the tree told of files the phone did not take.
    std::vector<std::string> m_not_sent;
    fs::path m_scratch;
    fs::path m_kept;
    std::unique_ptr<PhoneTree> m_tree;
};

TEST_F(Tree, FoldersListAndFilesShowTheirSizes) {
    std::vector<std::string> names;
    ASSERT_EQ(m_tree->readdir("/", [&](const std::string& name, const struct stat&) { names.push_back(name); }), 0);
    // Folders and files come in the order of the fake's map, in which capital letters sort before
    // small ones.
    EXPECT_EQ(names, (std::vector<std::string>{"DCIM", "notes.txt"}));
    struct stat attributes {};
    ASSERT_EQ(m_tree->getattr("/DCIM/a.jpg", attributes), 0);
    EXPECT_TRUE(S_ISREG(attributes.st_mode));
    EXPECT_EQ(attributes.st_size, 1000);
    ASSERT_EQ(m_tree->getattr("/DCIM", attributes), 0);
    EXPECT_TRUE(S_ISDIR(attributes.st_mode));
    EXPECT_EQ(m_tree->getattr("/DCIM/none", attributes), -ENOENT);
    // A path with ".." in it is answered as not there rather than resolved.
    EXPECT_EQ(m_tree->getattr("/a/../etc", attributes), -ENOENT);
}

// The first three reads follow on from each other (0 to 4, 4 to 8, 8 to 10), so one stream serves
// them, and the last comes back short at the end of the file. Offset 2 lies behind the stream,
// which can't go back, so a second one starts there.
TEST_F(Tree, ReadsInOrderShareOneStreamAndAJumpBackStartsAnother) {
    std::uint64_t handle = 0;
    ASSERT_EQ(m_tree->open("/notes.txt", O_RDONLY, handle), 0);
    EXPECT_EQ(read_at(handle, 0, 4), "0123");
    EXPECT_EQ(read_at(handle, 4, 4), "4567");
    EXPECT_EQ(read_at(handle, 8, 4), "89");
    EXPECT_EQ(m_phone->reads_started, 1);
    EXPECT_EQ(read_at(handle, 2, 3), "234");
    EXPECT_EQ(m_phone->reads_started, 2);
    EXPECT_EQ(m_tree->release(handle), 0);
}

// The kernel sends a file's reads ahead side by side and the mount's threads may take them in either order: a
// read taken before the one just behind it waits for it, so neither sends the phone's stream back.
TEST_F(Tree, ReadsTakenOutOfOrderShareOneStream) {
    // The read behind comes from this thread, which a loaded machine can hold up past the program's wait.
    m_tree->set_reorder_wait(std::chrono::seconds(30));
    // Repeated because the scheduler decides which of the two reads is taken first; both orders
    // have to give the same bytes and the same number of streams.
    constexpr int rounds = 20;
    for (int round = 0; round < rounds; ++round) {
        std::uint64_t handle = 0;
        ASSERT_EQ(m_tree->open("/notes.txt", O_RDONLY, handle), 0);
        ASSERT_EQ(read_at(handle, 0, 2), "01");
        // Shows that the other thread is running and about to read, not that its read has been
        // taken. If it is first, the read at 6 has to wait for the read of 2 to 6.
        std::latch asked(1);
        std::string later;
        std::thread ahead([&] {
            asked.count_down();
            later = read_at(handle, 6, 4);
        });
        asked.wait();
        EXPECT_EQ(read_at(handle, 2, 4), "2345");
        ahead.join();
        EXPECT_EQ(later, "6789");
        EXPECT_EQ(m_tree->release(handle), 0);
    }
    // One stream per round. A read at 6 that did not wait would start another, and the read at 2
    // after it one more.
    EXPECT_EQ(m_phone->reads_started, rounds);
}

// The phone fails after 500 bytes. The first read takes 400 of them; the second could get 100 more
// but reports the error, so a program doesn't take the short data for the end of the file.
TEST_F(Tree, APhoneThatDropsMidReadFailsTheRead) {
    m_phone->fail_after = 500;
    std::uint64_t handle = 0;
    ASSERT_EQ(m_tree->open("/DCIM/a.jpg", O_RDONLY, handle), 0);
    EXPECT_EQ(read_at(handle, 0, 400).size(), 400u);
    EXPECT_EQ(read_at(handle, 400, 400), "error " + std::to_string(EHOSTDOWN));
}

TEST_F(Tree, WhileThePhoneIsAwayTheFoldersItListedStillShowAndWhatNeedsThePhoneSaysItIsNotThere) {
    EXPECT_EQ(names_in("/DCIM"), (std::vector<std::string>{"a.jpg"}));
    m_phone->away = true;
    EXPECT_EQ(names_in("/DCIM"), (std::vector<std::string>{"a.jpg"}));
    // The root was not listed while the phone was there, so there is nothing kept to show.
    EXPECT_EQ(names_in("/"), (std::vector<std::string>{"error " + std::to_string(EHOSTDOWN)}));
    struct stat attributes {};
    ASSERT_EQ(m_tree->getattr("/DCIM/a.jpg", attributes), 0);
    EXPECT_EQ(attributes.st_size, 1000);
    std::uint64_t handle = 0;
    // Opening to read needs just the kept listing; the phone is first asked at the read, which is
    // where the failure shows.
    ASSERT_EQ(m_tree->open("/DCIM/a.jpg", O_RDONLY, handle), 0);
    EXPECT_EQ(read_at(handle, 0, 10), "error " + std::to_string(EHOSTDOWN));
    EXPECT_EQ(m_tree->release(handle), 0);
    EXPECT_EQ(m_tree->mkdir("/DCIM/trip"), -EHOSTDOWN);
    // Back again: the phone's own listing replaces the one kept.
    m_phone->away = false;
    // No `forget` is needed for the new file to show, because `readdir` asks the phone again and
    // falls back on the kept listing when that fails.
    m_phone->files["DCIM/b.jpg"] = "b";
    EXPECT_EQ(names_in("/DCIM"), (std::vector<std::string>{"a.jpg", "b.jpg"}));
}

TEST_F(Tree, AWrittenFileReachesThePhoneWhenClosed) {
    std::uint64_t handle = 0;
    const std::string bytes = "fresh";
    ASSERT_NO_FATAL_FAILURE(create_written("/DCIM/new.txt", bytes, handle));
    struct stat attributes {};
    // The size comes from the copy being written on this PC; the phone does not have the file yet.
    ASSERT_EQ(m_tree->getattr("/DCIM/new.txt", attributes), 0);
    EXPECT_EQ(attributes.st_size, 5);
    EXPECT_FALSE(m_phone->files.contains("DCIM/new.txt"));
    ASSERT_EQ(m_tree->flush(handle), 0);
    ASSERT_EQ(m_tree->release(handle), 0);
    EXPECT_EQ(m_phone->files["DCIM/new.txt"], "fresh");
    // Changing a file in place sends it back whole.
    ASSERT_EQ(m_tree->open("/notes.txt", O_RDWR, handle), 0);
    ASSERT_EQ(m_tree->write(handle, std::span(bytes.data(), 2), 8), 2);
    ASSERT_EQ(m_tree->release(handle), 0);
    EXPECT_EQ(m_phone->files["notes.txt"], "01234567fr");
    EXPECT_TRUE(fs::is_empty(m_scratch));
}

// The kernel flushes at every close of every copy of an open file: a shell opens the file, hands it to the
// command as its output and closes its own copy before anything is written. The phone's file is replaced once,
// with what was written, never first with an empty one.
TEST_F(Tree, AFileIsSentOnceWithWhatWasWrittenHoweverOftenItsCopiesAreClosed) {
    // One call on the open file. `bytes` is the text for Write and the new size in decimal for
    // Size; the other two ignore it.
    struct Step {
        enum What { Flush, Write, Size, Release } what;
        const char* bytes = "";
    };
    struct Case {
        const char* what;
        const char* path;
        int flags;
        std::vector<Step> steps;
        /// What the phone holds after each step; none: as it was.
        std::vector<std::optional<std::string>> phone;
        // The uploads expected over all steps together, so sending the same bytes twice fails a
        // case even though the phone's content would look right.
        std::vector<std::string> sent;
    };
    using S = Step;
    // The cases pin down when a file is sent. A flush sends it if bytes were written since the
    // last sending; one after a mere truncation or resize sends nothing and leaves that to the
    // release. In "written twice", the second flush finds nothing new, then "two" lands at offset
    // 3 and the next flush sends "onetwo", which leaves nothing for the release: two uploads in
    // all.
    const Case cases[] = {
        {"a shell's redirection into an existing file", "/notes.txt", O_WRONLY | O_TRUNC,
         {{S::Flush}, {S::Write, "hello world\n"}, {S::Flush}, {S::Release}},
         {std::nullopt, std::nullopt, "hello world\n", "hello world\n"}, {"upload notes.txt"}},
        {"the same into a new file", "/DCIM/new.txt", O_WRONLY | O_CREAT | O_TRUNC,
         {{S::Flush}, {S::Write, "new\n"}, {S::Flush}, {S::Release}},
         {std::nullopt, std::nullopt, "new\n", "new\n"}, {"upload DCIM/new.txt"}},
        {"a file emptied and closed", "/notes.txt", O_WRONLY | O_TRUNC, {{S::Flush}, {S::Release}},
         {std::nullopt, ""}, {"upload notes.txt"}},
        {"a file only sized", "/notes.txt", O_WRONLY, {{S::Size, "4"}, {S::Flush}, {S::Release}},
         {std::nullopt, std::nullopt, "0123"}, {"upload notes.txt"}},
        {"written twice, each closed", "/notes.txt", O_WRONLY | O_TRUNC,
         {{S::Write, "one"}, {S::Flush}, {S::Flush}, {S::Write, "two"}, {S::Flush}, {S::Release}},
         {std::nullopt, "one", "one", "one", "onetwo", "onetwo"}, {"upload notes.txt", "upload notes.txt"}},
        {"opened to read and closed", "/notes.txt", O_RDONLY, {{S::Flush}, {S::Release}},
         {std::nullopt, std::nullopt}, {}},
    };
    for (const auto& c : cases) {
        m_phone->files["notes.txt"] = "0123456789";
        m_phone->files.erase("DCIM/new.txt");
        // The maps were reset behind the tree's back, and listings kept from the case before would
        // show old sizes and names.
        m_tree->forget("");
        m_tree->forget("DCIM");
        // `path + 1` skips the leading slash, which the fake's keys don't have. For the new file
        // this is no value, so "as it was" means still absent.
        const std::optional<std::string> before =
            m_phone->files.contains(c.path + 1) ? std::optional(m_phone->files[c.path + 1]) : std::nullopt;
        std::uint64_t handle = 0;
        ASSERT_EQ(m_tree->open(c.path, c.flags, handle), 0) << c.what;
        // Cleared after the open, so that just the steps' requests are compared.
        m_phone->calls.clear();
        // Where the next Write goes: writes follow on from each other, as through one file
        // descriptor.
        std::uint64_t at = 0;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const auto& step = c.steps[i];
            const std::string bytes = step.bytes;
            switch (step.what) {
            case S::Flush: EXPECT_EQ(m_tree->flush(handle), 0) << c.what; break;
            case S::Release: EXPECT_EQ(m_tree->release(handle), 0) << c.what; break;
            case S::Size: EXPECT_EQ(m_tree->truncate(c.path, std::stoull(bytes), handle), 0) << c.what; break;
            case S::Write:
                EXPECT_EQ(m_tree->write(handle, std::span(bytes.data(), bytes.size()), at), static_cast<long>(bytes.size()));
                at += bytes.size();
                break;
            }
            const auto now = m_phone->files.contains(c.path + 1) ? std::optional(m_phone->files[c.path + 1]) : std::nullopt;
            EXPECT_EQ(now, c.phone[i] ? c.phone[i] : before) << c.what << ", step " << i;
        }
        EXPECT_EQ(changes(), c.sent) << c.what;
    }
    EXPECT_TRUE(m_not_sent.empty());
    EXPECT_TRUE(fs::is_empty(m_scratch));
}

TEST_F(Tree, AWrittenFileThePhoneDidNotTakeIsKeptHereShownToldOfAndSentWhenThePhoneIsBack) {
    // Acts out a shell's redirection on a phone that leaves just before the close. The flush
    // before the write is the shell closing its own copy and must send nothing.
    const auto redirect = [&](const char* path, const std::string& bytes) {
        std::uint64_t handle = 0;
        ASSERT_EQ(m_tree->open(path, O_WRONLY | O_TRUNC, handle), 0);
        ASSERT_EQ(m_tree->flush(handle), 0);
        ASSERT_EQ(m_tree->write(handle, std::span(bytes.data(), bytes.size()), 0), static_cast<long>(bytes.size()));
        // The phone goes before the file is closed: the close's upload fails, and so does the last try.
        m_phone->away = true;
        EXPECT_EQ(m_tree->flush(handle), -EHOSTDOWN);
        // The release reports success although its upload failed too: the program has heard of the
        // failure from the flush, and the bytes have been moved to the kept folder.
        EXPECT_EQ(m_tree->release(handle), 0);
        m_phone->away = false;
    };
    ASSERT_NO_FATAL_FAILURE(redirect("/notes.txt", "my note\n"));
    // The phone's file is as it was; the text is on this PC, in the phone's folder beside it, and told of.
    EXPECT_EQ(m_phone->files["notes.txt"], "0123456789");
    EXPECT_EQ(m_not_sent, (std::vector<std::string>{"notes.txt as ~$not-sent notes.txt"}));
    // Kept copies are listed after the phone's own names and open like other files, from this PC.
    EXPECT_EQ(names_in("/"), (std::vector<std::string>{"DCIM", "notes.txt", "~$not-sent notes.txt"}));
    std::uint64_t handle = 0;
    ASSERT_EQ(m_tree->open("/~$not-sent notes.txt", O_RDONLY, handle), 0);
    EXPECT_EQ(read_at(handle, 0, 64), "my note\n");
    EXPECT_EQ(m_tree->release(handle), 0);
    EXPECT_EQ(read_all(m_kept / "~$not-sent notes.txt"), "my note\n");
    EXPECT_TRUE(fs::is_empty(m_scratch));
    // A later one of the same file does not replace it.
    ASSERT_NO_FATAL_FAILURE(redirect("/notes.txt", "my second note\n"));
    EXPECT_EQ(read_all(m_kept / "~$not-sent(2) notes.txt"), "my second note\n");

    // It stays across mounts; while the phone is away nothing is sent.
    m_tree = std::make_unique<PhoneTree>(m_phone, m_scratch, m_kept);
    m_phone->away = true;
    // Returns how many copies the phone took; a failed try leaves them in place for the next one.
    EXPECT_EQ(m_tree->send_not_sent(), 0u);
    m_phone->away = false;
    // Back: both go, in the order they were written, and the phone ends with the last.
    m_phone->calls.clear();
    EXPECT_EQ(m_tree->send_not_sent(), 2u);
    EXPECT_EQ(changes(), (std::vector<std::string>{"upload notes.txt", "upload notes.txt"}));
    EXPECT_EQ(m_phone->files["notes.txt"], "my second note\n");
    EXPECT_EQ(names_in("/"), (std::vector<std::string>{"DCIM", "notes.txt"}));
    // A copy is deleted once the phone has taken it.
    EXPECT_TRUE(fs::is_empty(m_kept));

    // A file the phone changed after the copy was kept is not replaced by it: the copy stays for the person.
    ASSERT_NO_FATAL_FAILURE(redirect("/DCIM/a.jpg", "edited"));
    // Later than the time at which the copy was kept, so the phone's version counts as the newer
    // one. `forget` then drops a listing that may still hold the old time.
    m_phone->modified["DCIM/a.jpg"] = 4'102'444'800'000;  // 2100
    m_tree->forget("DCIM");
    m_phone->calls.clear();
    EXPECT_EQ(m_tree->send_not_sent(), 0u);
    EXPECT_EQ(changes(), std::vector<std::string>{});
    EXPECT_EQ(m_phone->files["DCIM/a.jpg"], std::string(1000, 'a'));
    EXPECT_EQ(read_all(m_kept / "DCIM" / "~$not-sent a.jpg"), "edited");
    // Deleted by the person, it is gone.
    EXPECT_EQ(m_tree->unlink("/DCIM/~$not-sent a.jpg"), 0);
    // Empty means that the "DCIM" folder made to hold the copy went along with it.
    EXPECT_TRUE(fs::is_empty(m_kept));
}

TEST_F(Tree, AFileBeingWrittenShowsWhenItWasLastWritten) {
    // Whole seconds, to compare with `tv_sec`: a finer start time could lie after the file's time
    // once that is cut down to its second.
    const auto seconds_now = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    const auto before = seconds_now();
    std::uint64_t handle = 0;
    ASSERT_NO_FATAL_FAILURE(create_written("/DCIM/new.txt", "fresh", handle));
    struct stat attributes {};
    ASSERT_EQ(m_tree->getattr("/DCIM/new.txt", attributes), 0);
    EXPECT_GE(attributes.st_mtim.tv_sec, before);
    EXPECT_LE(attributes.st_mtim.tv_sec, seconds_now());
    EXPECT_EQ(m_tree->release(handle), 0);
}

TEST_F(Tree, AReadThePhoneLeftUnansweredIsNotAskedAgainThroughTheSameOpenFile) {
    m_phone->silent = true;
    std::uint64_t handle = 0;
    ASSERT_EQ(m_tree->open("/notes.txt", O_RDONLY, handle), 0);
    EXPECT_EQ(read_at(handle, 0, 4), "error " + std::to_string(ETIMEDOUT));
    // The kernel's second try, and a read ahead: the phone is not asked again.
    EXPECT_EQ(read_at(handle, 0, 4), "error " + std::to_string(ETIMEDOUT));
    // Another offset fails as well: the open file remembers the timeout, not the place that was
    // read. Otherwise each read ahead would wait the phone's whole limit again.
    EXPECT_EQ(read_at(handle, 4, 4), "error " + std::to_string(ETIMEDOUT));
    EXPECT_EQ(m_phone->reads_started, 1);
    EXPECT_EQ(m_tree->release(handle), 0);
    // Opened again, it is.
    m_phone->silent = false;
    ASSERT_EQ(m_tree->open("/notes.txt", O_RDONLY, handle), 0);
    EXPECT_EQ(read_at(handle, 0, 4), "0123");
    // The memory of the timeout goes with the handle, so the second open starts a second stream.
    EXPECT_EQ(m_phone->reads_started, 2);
    EXPECT_EQ(m_tree->release(handle), 0);
}

TEST_F(Tree, HiddenAndTemporaryFilesMadeHereStayHereUntilGivenANameOfTheirOwn) {
    ASSERT_NO_FATAL_FAILURE(write_new("/DCIM/.a.jpg.swp", "swap"));
    ASSERT_NO_FATAL_FAILURE(write_new("/~$report.docx", "lock"));
    // The phone's names come first and this PC's after them, although ".a.jpg.swp" would sort
    // before "a.jpg".
    EXPECT_EQ(names_in("/DCIM"), (std::vector<std::string>{"a.jpg", ".a.jpg.swp"}));
    struct stat attributes {};
    ASSERT_EQ(m_tree->getattr("/DCIM/.a.jpg.swp", attributes), 0);
    EXPECT_EQ(attributes.st_size, 4);
    std::uint64_t handle = 0;
    ASSERT_EQ(m_tree->open("/DCIM/.a.jpg.swp", O_RDONLY, handle), 0);
    EXPECT_EQ(read_at(handle, 0, 10), "swap");
    EXPECT_EQ(m_tree->release(handle), 0);
    EXPECT_EQ(m_tree->unlink("/~$report.docx"), 0);
    EXPECT_EQ(m_tree->getattr("/~$report.docx", attributes), -ENOENT);

    // Saved under a temporary name, then given its own: it reaches the phone under that name.
    ASSERT_NO_FATAL_FAILURE(write_new("/.save-1.tmp", "final"));
    EXPECT_EQ(m_tree->rename("/.save-1.tmp", "/report.txt"), 0);
    EXPECT_EQ(m_phone->files["report.txt"], "final");
    EXPECT_EQ(m_tree->getattr("/.save-1.tmp", attributes), -ENOENT);
    // One upload under the final name and no rename: the phone did not hear of the temporary file.
    EXPECT_EQ(changes(), (std::vector<std::string>{"upload report.txt"}));

    // The phone's own hidden files are the phone's.
    m_phone->files[".nomedia"] = "phone's";
    m_tree->forget("");
    ASSERT_EQ(m_tree->open("/.nomedia", O_RDONLY, handle), 0);
    EXPECT_EQ(read_at(handle, 0, 10), "phone's");
    EXPECT_EQ(m_tree->release(handle), 0);
}

TEST_F(Tree, FolderChangesBecomeThePhonesRequests) {
    EXPECT_EQ(m_tree->mkdir("/DCIM/trip"), 0);
    EXPECT_EQ(m_tree->rename("/notes.txt", "/DCIM/notes.txt"), 0);
    EXPECT_EQ(m_tree->unlink("/DCIM/a.jpg"), 0);
    // Gone from the phone already: deleting it succeeds.
    EXPECT_EQ(m_tree->unlink("/DCIM/a.jpg"), 0);
    EXPECT_EQ(m_tree->unlink("/"), -EACCES);
    EXPECT_EQ(changes(), (std::vector<std::string>{"mkdir DCIM/trip", "rename notes.txt DCIM/notes.txt",
                                                   "remove DCIM/a.jpg", "remove DCIM/a.jpg"}));
}

// The phone's remove takes a folder with everything in it, so the tree has to look inside before
// it asks. Each refused case must therefore send no request at all, not just return the right
// error.
TEST_F(Tree, DeletingKeepsTheFileSystemsRules) {
    m_phone->files["Docs/sub/a.txt"] = "a";
    m_phone->folders.insert("Docs/empty");
    m_phone->files["Docs/b.txt"] = "b";
    // Names the phone holds that this PC does not show.
    m_phone->files["Docs/meeting/meeting 10:30.txt"] = "m";
    m_phone->files["Docs/device/aux.c"] = "c";
    struct Case {
        const char* what;
        // Run in the loop, not when the table is built. The cases share one phone, and the two
        // deletions that succeed come last.
        std::function<int()> call;
        int result;
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {"rmdir of a folder holding a file", [&] { return m_tree->rmdir("/Docs/sub"); }, -ENOTEMPTY, {}},
        {"rmdir of a folder holding a name with a colon", [&] { return m_tree->rmdir("/Docs/meeting"); }, -ENOTEMPTY, {}},
        {"rmdir of a folder holding a device name", [&] { return m_tree->rmdir("/Docs/device"); }, -ENOTEMPTY, {}},
        {"rmdir of a file", [&] { return m_tree->rmdir("/Docs/b.txt"); }, -ENOTDIR, {}},
        {"unlink of a folder", [&] { return m_tree->unlink("/Docs/sub"); }, -EISDIR, {}},
        {"rmdir of a folder that is not there", [&] { return m_tree->rmdir("/Docs/none"); }, -ENOENT, {}},
        {"rmdir of an empty folder", [&] { return m_tree->rmdir("/Docs/empty"); }, 0, {"remove Docs/empty"}},
        {"unlink of a file", [&] { return m_tree->unlink("/Docs/b.txt"); }, 0, {"remove Docs/b.txt"}},
    };
    for (const auto& c : cases) {
        m_phone->calls.clear();
        EXPECT_EQ(c.call(), c.result) << c.what;
        EXPECT_EQ(changes(), c.sent) << c.what;
    }
    EXPECT_EQ(m_phone->files["Docs/sub/a.txt"], "a");
    EXPECT_EQ(m_phone->files["Docs/meeting/meeting 10:30.txt"], "m");
    EXPECT_EQ(m_phone->files["Docs/device/aux.c"], "c");
    // A folder holding only a file kept on this PC is not empty either.
    write_new("/Docs/sub/.lock", "kept");
    m_phone->files.erase("Docs/sub/a.txt");
    m_phone->folders.insert("Docs/sub");
    m_tree->forget("Docs/sub");
    EXPECT_EQ(m_tree->rmdir("/Docs/sub"), -ENOTEMPTY);
    EXPECT_TRUE(m_phone->folders.contains("Docs/sub"));
}

TEST_F(Tree, RenamingOntoAnExistingNameReplacesItAndAFailureLosesNeither) {
    m_phone->files["Docs/new.txt"] = "new";
    m_phone->files["Docs/old.txt"] = "old";
    // The phone refuses a rename onto an existing name, so the tree has to get the old file out of
    // the way first.
    ASSERT_EQ(m_tree->rename("/Docs/new.txt", "/Docs/old.txt"), 0);
    EXPECT_EQ(m_phone->files, (std::map<std::string, std::string>{{"DCIM/a.jpg", std::string(1000, 'a')},
                                                                   {"Docs/old.txt", "new"},
                                                                   {"notes.txt", "0123456789"}}));
    // Not when asked to keep what is there.
    m_phone->files["Docs/new.txt"] = "newer";
    // The third argument, false, asks not to replace; the phone's file then stays untouched.
    EXPECT_EQ(m_tree->rename("/Docs/new.txt", "/Docs/old.txt", false), -EEXIST);
    EXPECT_EQ(m_phone->files["Docs/old.txt"], "new");

    // The phone fails the rename itself: the old file has its name back, the new one is still there.
    m_phone->fail_rename_of = "Docs/new.txt";
    EXPECT_EQ(m_tree->rename("/Docs/new.txt", "/Docs/old.txt"), -EHOSTDOWN);
    EXPECT_EQ(m_phone->files["Docs/old.txt"], "new");
    EXPECT_EQ(m_phone->files["Docs/new.txt"], "newer");
    // Just the two names: nothing used on the way to set the old file aside is left behind.
    EXPECT_EQ(names_in("/Docs"), (std::vector<std::string>{"new.txt", "old.txt"}));
    m_phone->fail_rename_of.reset();

    // A folder replaces only an empty folder; a file never replaces a folder, nor a folder a file.
    m_phone->folders.insert("Empty");
    m_phone->files["Full/x.txt"] = "x";
    m_phone->files["Moving/y.txt"] = "y";
    // A name that this PC does not show. "Minutes" looks empty here, and replacing it would lose
    // the file.
    m_phone->files["Minutes/minutes 10:30.txt"] = "kept";
    EXPECT_EQ(m_tree->rename("/Moving", "/Full"), -ENOTEMPTY);
    EXPECT_EQ(m_tree->rename("/Moving", "/Minutes"), -ENOTEMPTY);
    EXPECT_EQ(m_phone->files["Minutes/minutes 10:30.txt"], "kept");
    EXPECT_EQ(m_tree->rename("/notes.txt", "/Full"), -EISDIR);
    EXPECT_EQ(m_tree->rename("/Moving", "/notes.txt"), -ENOTDIR);
    ASSERT_EQ(m_tree->rename("/Moving", "/Empty"), 0);
    EXPECT_EQ(m_phone->files["Empty/y.txt"], "y");
    EXPECT_EQ(m_phone->files["Full/x.txt"], "x");
    EXPECT_EQ(m_phone->files["notes.txt"], "0123456789");
}

TEST_F(Tree, FilesKeptOnThisPcOutliveTheMountAndHiddenFoldersKeepWhatIsInThem) {
    write_new("/DCIM/.env", "important");
    ASSERT_EQ(m_tree->mkdir("/.git"), 0);
    write_new("/.git/config", "[core]");
    // Folders kept here are checked for an existing name too, though the phone is not asked.
    EXPECT_EQ(m_tree->mkdir("/.git"), -EEXIST);
    // A folder made inside a hidden one is kept here too, whatever its own name.
    ASSERT_EQ(m_tree->mkdir("/.git/objects"), 0);
    EXPECT_EQ(changes(), std::vector<std::string>{});
    // The user's own files: open to the user alone.
    EXPECT_EQ(fs::status(m_kept).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(m_kept / "DCIM").permissions(), fs::perms::owner_all);
    // Read and write for the owner and nothing for others, since such files can hold secrets.
    EXPECT_EQ(fs::status(m_kept / "DCIM" / ".env").permissions(), fs::perms::owner_read | fs::perms::owner_write);

    // The mount goes (quit, switch off) and comes back: what was kept shows again.
    m_tree = std::make_unique<PhoneTree>(m_phone, m_scratch, m_kept);
    EXPECT_EQ(names_in("/DCIM"), (std::vector<std::string>{"a.jpg", ".env"}));
    EXPECT_EQ(names_in("/"), (std::vector<std::string>{"DCIM", "notes.txt", ".git"}));
    auto in_git = names_in("/.git");
    // Sorted because the order of names within a kept folder is not fixed.
    std::ranges::sort(in_git);
    EXPECT_EQ(in_git, (std::vector<std::string>{"config", "objects"}));
    std::uint64_t handle = 0;
    ASSERT_EQ(m_tree->open("/DCIM/.env", O_RDONLY, handle), 0);
    EXPECT_EQ(read_at(handle, 0, 64), "important");
    EXPECT_EQ(m_tree->release(handle), 0);
    struct stat attributes {};
    ASSERT_EQ(m_tree->getattr("/.git", attributes), 0);
    EXPECT_TRUE(S_ISDIR(attributes.st_mode));

    // Kept folders follow rmdir's rules; deleting the last kept item leaves no empty folder behind.
    EXPECT_EQ(m_tree->rmdir("/.git"), -ENOTEMPTY);
    EXPECT_EQ(m_tree->unlink("/.git/config"), 0);
    EXPECT_EQ(m_tree->rmdir("/.git/objects"), 0);
    EXPECT_EQ(m_tree->rmdir("/.git"), 0);
    EXPECT_EQ(m_tree->unlink("/DCIM/.env"), 0);
    // Deleting "/DCIM/.env" has to take the kept "DCIM" folder with it; the phone's own DCIM is
    // not touched, as the empty list of changes shows.
    EXPECT_TRUE(fs::is_empty(m_kept));
    EXPECT_EQ(changes(), std::vector<std::string>{});
    // A kept folder moves to the phone by copying, as across file systems.
    ASSERT_EQ(m_tree->mkdir("/.draft"), 0);
    EXPECT_EQ(m_tree->rename("/.draft", "/draft"), -EXDEV);
}

TEST_F(Tree, KeptListingsAreBoundedBySizeAndAFolderListedInPartIsToldOf) {
    // Forty folders of 20,000 entries with long names: about 6 MB each as listed.
    for (int i = 0; i < 40; ++i) m_phone->generated["big" + std::to_string(i)] = {20'000, 240};
    for (int i = 0; i < 40; ++i) {
        const auto folder = "/big" + std::to_string(i);
        std::size_t listed = 0;
        ASSERT_EQ(m_tree->readdir(folder, [&](const std::string&, const struct stat&) { ++listed; }), 0);
        ASSERT_EQ(listed, 20'000u);
        // Checked after each folder, so the bound has to hold all the way through and not just at
        // the end.
        EXPECT_LE(m_tree->listing_bytes(), PhoneTree::max_listing_bytes);
    }
    // Rules out a tree that stays under the bound by dropping everything: older listings go as
    // room is needed, and a good part stays.
    EXPECT_GT(m_tree->listing_bytes(), PhoneTree::max_listing_bytes / 2);
    // The newest listing is the one kept: looking at its entries asks the phone nothing more.
    m_phone->calls.clear();
    struct stat attributes {};
    // A step of 97 samples 207 of the 20,000 entries. The names have to be built the way
    // FakePhone::list builds them.
    for (int i = 0; i < 20'000; i += 97) {
        auto name = std::to_string(i);
        name.resize(240, 'x');
        ASSERT_EQ(m_tree->getattr("/big39/" + name, attributes), 0);
    }
    EXPECT_EQ(m_phone->calls, std::vector<std::string>{});

    // The callback gets the folder and how many entries show, not how many the phone has: "huge"
    // has five more than the bound and reports the bound. "whole" has exactly the bound's number
    // and is not reported.
    std::vector<std::pair<std::string, std::size_t>> cut;
    m_tree = std::make_unique<PhoneTree>(m_phone, m_scratch, m_kept,
                                         [&](const std::string& folder, std::size_t shown) { cut.emplace_back(folder, shown); });
    m_phone->generated["huge"] = {core::storage::max_listing_entries + 5, 8};
    m_phone->generated["whole"] = {core::storage::max_listing_entries, 8};
    ASSERT_EQ(m_tree->readdir("/big0", [](const std::string&, const struct stat&) {}), 0);
    ASSERT_EQ(m_tree->readdir("/whole", [](const std::string&, const struct stat&) {}), 0);
    EXPECT_TRUE(cut.empty());
    ASSERT_EQ(m_tree->readdir("/huge", [](const std::string&, const struct stat&) {}), 0);
    EXPECT_EQ(cut, (std::vector<std::pair<std::string, std::size_t>>{{"huge", core::storage::max_listing_entries}}));
}

/// A phone for the mounted tree, asked from the mount's threads side by side: it counts the reads it started and
/// the uploads it took, and its reads can hear nothing for their whole limit.
class CountingPhone final : public PhoneFiles {
public:
    // Set by the test's thread while the mount's threads read it, hence atomic; the same goes for
    // the counter.
    std::atomic<bool> silent = false;
    std::atomic<int> reads_started = 0;

    // Returns a copy made under the lock, so a test can compare it while the mount is still
    // running.
    std::vector<std::string> uploads() {
        std::lock_guard lock(m_mutex);
        return m_uploads;
    }
    std::expected<PhoneListing, RequestError> list(const std::string& path) override {
        // There is just the root; its files are all that this phone has.
        if (!path.empty()) return std::unexpected(RequestError::gone());
        std::lock_guard lock(m_mutex);
        PhoneListing out;
        for (const auto& [name, bytes] : m_files) out.entries.push_back(StorageEntry{name, bytes.size(), 1'000, false});
        return out;
    }
    // The offset is not used: a stream starts at the file's first byte, so the tests on this phone
    // read the file from its start.
    std::expected<std::unique_ptr<PhoneReader>, RequestError> read(const std::string& path, std::uint64_t) override {
        ++reads_started;
        std::lock_guard lock(m_mutex);
        if (!m_files.contains(path)) return std::unexpected(RequestError::gone());
        // Opening succeeds even when silent; the Reader without bytes then times out at each read.
        return std::make_unique<Reader>(silent ? std::nullopt : std::optional(m_files[path]));
    }
    std::expected<void, RequestError> upload(const std::string& path, const fs::path& local) override {
        // Read before the lock is taken, so other threads' requests don't wait for the disk.
        const auto bytes = read_all(local);
        std::lock_guard lock(m_mutex);
        m_files[path] = bytes;
        // Path and size, such as "notes.txt 12": enough to tell an upload of the written text from
        // an empty one sent too early.
        m_uploads.push_back(path + " " + std::to_string(bytes.size()));
        return {};
    }
    // Making folders, renaming and removing are refused; the mounted tests just read and overwrite
    // a file.
    std::expected<void, RequestError> mkdir(const std::string&) override { return std::unexpected(RequestError::denied()); }
    std::expected<void, RequestError> rename(const std::string&, const std::string&) override {
        return std::unexpected(RequestError::denied());
    }
    std::expected<void, RequestError> remove(const std::string&) override { return std::unexpected(RequestError::denied()); }

private:
    class Reader final : public PhoneReader {
    public:
        explicit Reader(std::optional<std::string> bytes) : m_bytes(std::move(bytes)) {}
        std::expected<std::size_t, RequestError> read(std::span<std::uint8_t> buffer) override {
            if (!m_bytes) return std::unexpected(RequestError::timed_out());
            const std::size_t n = std::min(buffer.size(), m_bytes->size() - m_at);
            std::copy_n(m_bytes->data() + m_at, n, buffer.data());
            m_at += n;
            return n;
        }

    private:
        std::optional<std::string> m_bytes;
        std::size_t m_at = 0;
    };
    // Guards `m_files` and `m_uploads`. The Readers hold their own copy of the bytes and need no
    // lock.
    std::mutex m_mutex;
    std::map<std::string, std::string> m_files{{"notes.txt", "0123456789"}};
    std::vector<std::string> m_uploads;
};

/// What a command run by the shell wrote (standard error included) and its exit status.
std::pair<std::string, int> shell(const std::string& command) {
    // The braces make the redirection cover the whole command, so the messages of all its parts
    // land in the one pipe.
    std::FILE* pipe = ::popen(("{ " + command + "; } 2>&1").c_str(), "r");
    if (pipe == nullptr) return {"can't start the shell", -1};
    std::string out;
    std::array<char, 4096> chunk{};
    while (const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe)) out.append(chunk.data(), n);
    const int status = ::pclose(pipe);
    // A command ended by a signal has no exit status and gives -1, which no test takes for
    // success.
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

/// The tree mounted, as programs reach it through the kernel, in a mount namespace of the test's own.
class MountedTree : public testing::Test {
protected:
    // Runs once, before the first test of the group. In a namespace of its own, the test's mounts
    // stay out of the rest of the system.
    static void SetUpTestSuite() {
        ASSERT_EQ(test::enter_private_mount_namespace(), "");
    }
    void SetUp() override {
        // A machine without FUSE fails these tests rather than skipping them.
        ASSERT_TRUE(fs::exists("/dev/fuse")) << "no /dev/fuse on this machine";
        // The spaces in the name are wanted: the mount has to work at a path that contains them.
        m_base = fs::path(testing::TempDir()) / ("vellumtide mounted " + std::to_string(::getpid()));
        auto tree = std::make_shared<PhoneTree>(m_phone, m_base / "scratch", m_base / "kept");
        auto started = Mount::start(std::move(tree), m_base / "mount");
        ASSERT_TRUE(started) << started.error().message;
        m_mount = std::move(*started);
    }
    void TearDown() override {
        // Unmounts before the folder is deleted. With the mount still there, `remove_all` would
        // walk into it and its deletions would become requests to the phone.
        m_mount.reset();
        std::error_code ignored;
        fs::remove_all(m_base, ignored);
    }
    // Single quotes keep the spaces together, and they survive inside the double quotes of the
    // nested `-c "..."`, where the inner shell needs them.
    std::string in_mount(const char* name) const { return "'" + (m_base / "mount" / name).string() + "'"; }

    std::shared_ptr<CountingPhone> m_phone = std::make_shared<CountingPhone>();
    fs::path m_base;
    std::unique_ptr<Mount> m_mount;
};

TEST_F(MountedTree, AShellsRedirectionSendsThePhoneOneUploadOfWhatWasWritten) {
    // Both shells have to come down to one upload: "hello world" and its newline make 12 bytes, so
    // "notes.txt 12" is expected once per shell and an early empty file would show as "notes.txt
    // 0".
    for (const char* shell_name : {"bash", "dash"}) {
        const auto [said, code] = shell(std::string(shell_name) + " -c \"echo hello world > " + in_mount("notes.txt") + "\"");
        EXPECT_EQ(code, 0) << shell_name << ": " << said;
    }
    EXPECT_EQ(m_phone->uploads(), (std::vector<std::string>{"notes.txt 12", "notes.txt 12"}));
    EXPECT_EQ(shell("cat " + in_mount("notes.txt")).first, "hello world\n");
}

TEST_F(MountedTree, AReadThePhoneLeavesUnansweredFailsAfterOneWait) {
    m_phone->silent = true;
    const auto [said, code] = shell("cat " + in_mount("notes.txt"));
    EXPECT_NE(code, 0);
    // The system's text for ETIMEDOUT, printed by `cat`: the reason reaches the program and is not
    // turned into a general input/output error.
    EXPECT_NE(said.find("Connection timed out"), std::string::npos) << said;
    // The kernel tries a failed read again; the phone is asked once, so the read waits the limit once.
    EXPECT_EQ(m_phone->reads_started.load(), 1);
    m_phone->silent = false;
    // A new `cat` opens the file again, so the failure remembered by the earlier open file does
    // not apply.
    EXPECT_EQ(shell("cat " + in_mount("notes.txt")).first, "0123456789");
}

TEST(PhoneErrors, MapOntoTheFileSystemsErrors) {
    EXPECT_EQ(errno_of(RequestError::gone()), ENOENT);
    EXPECT_EQ(errno_of(RequestError::denied()), EACCES);
    EXPECT_EQ(errno_of(RequestError::unsupported()), EACCES);
    EXPECT_EQ(errno_of(RequestError::offline()), EHOSTDOWN);
    EXPECT_EQ(errno_of(RequestError::timed_out()), ETIMEDOUT);
    // The phone has no error kind of its own for this, so it is told by the message;
    // FakePhone::rename answers with the same text.
    EXPECT_EQ(errno_of(RequestError::protocol("INTERNAL: a file or folder with that name already exists")), EEXIST);
}

// Characters that Windows does not allow in names, and control characters, become spaces; runs of
// spaces shrink to one, and spaces at the ends and trailing dots go. So `My:Phone"One/Two` becomes
// "My Phone One Two", and a name with nothing left becomes "Phone". Windows device names get "
// phone" added, in any case and also before an extension, while "COM10", "con2" and ".con" are
// ordinary names and stay. The bytes c2 85 are one control character in UTF-8, not two.
TEST(FolderNames, ArePlainFolderNamesMadeFromThePhonesName) {
    const std::pair<const char*, const char*> cases[] = {
        {"Pixel 8", "Pixel 8"},
        {"My:Phone\"One/Two", "My Phone One Two"},
        {"  lots   of\tspace  ", "lots of space"},
        {"...", "Phone"},
        {"<>:|?*", "Phone"},
        {"", "Phone"},
        {"..", "Phone"},
        {"Phone...  ", "Phone"},
        {"COM1", "COM1 phone"},
        {"aux.stuff", "aux.stuff phone"},
        {"Lpt9", "Lpt9 phone"},
        {"COM10", "COM10"},
        {".con", ".con"},
        {"con2", "con2"},
        {"Ctrl\x01\x7f\xc2\x85name", "Ctrl name"},
        {"T\xc3\xa9l\xc3\xa9phone", "T\xc3\xa9l\xc3\xa9phone"},
    };
    for (const auto& [name, folder] : cases) EXPECT_EQ(folder_name(name), folder) << name;
    EXPECT_EQ(folder_name(std::string(80, 'x')), std::string(64, 'x'));
    // 64 characters, not bytes.
    std::string accents;
    // Each of these letters takes two bytes: 70 of them are cut to 64 characters, which is 128
    // bytes. A limit in bytes would stop at 32 letters.
    for (int i = 0; i < 70; ++i) accents += "\xc3\xa9";
    EXPECT_EQ(folder_name(accents).size(), 128u);
}

TEST(FolderNames, PhonesWhoseNamesDifferOnlyInCaseEachGetTheirShortId) {
    const auto a = *protocol::DeviceId::from_bytes(std::array<std::uint8_t, 32>{1});
    const auto b = *protocol::DeviceId::from_bytes(std::array<std::uint8_t, 32>{2});
    const auto c = *protocol::DeviceId::from_bytes(std::array<std::uint8_t, 32>{3});
    const auto names = folder_names({{a, "Pixel"}, {b, "PIXEL"}, {c, "Galaxy"}});
    // Both phones get the id, not just the second one, so neither folder's name depends on which
    // phone comes first. The two names would be one folder on a file system that ignores case.
    EXPECT_EQ(names.at(a), "Pixel (" + a.short_form() + ")");
    EXPECT_EQ(names.at(b), "PIXEL (" + b.short_form() + ")");
    EXPECT_EQ(names.at(c), "Galaxy");
}

TEST(StorageFolder, IsTheMountedFolderOrAnEmptyOneOfThePhonesNameAndNoneForAPhoneNotPaired) {
    const fs::path data = fs::path(testing::TempDir()) / ("vellumtide-open-" + std::to_string(::getpid()));
    const auto a = *protocol::DeviceId::from_bytes(std::array<std::uint8_t, 32>{1});
    const auto stranger = *protocol::DeviceId::from_bytes(std::array<std::uint8_t, 32>{9});
    const std::vector<std::pair<protocol::DeviceId, std::string>> phones{{a, "Pocket: Phone"}};
    const auto opened = storage_folder(data, phones, a);
    ASSERT_TRUE(opened) << opened.error().message;
    // The colon becomes a space and merges with the one after it, by the same rules as
    // `folder_name`.
    EXPECT_EQ(*opened, data / "phone-storage" / "Pocket Phone");
    EXPECT_TRUE(fs::is_directory(*opened));
    EXPECT_TRUE(fs::is_empty(*opened));
    EXPECT_EQ(fs::status(*opened).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(opened->parent_path()).permissions(), fs::perms::owner_all);
    // A folder already there is opened as it is.
    std::ofstream(*opened / "kept.txt") << "kept";
    EXPECT_EQ(storage_folder(data, phones, a), opened);
    EXPECT_TRUE(fs::exists(*opened / "kept.txt"));
    const MountError unavailable{MountError::Kind::Unavailable, "Phone storage folder is not available"};
    // The folder's name comes from the list of paired phones, so an id outside it has none; an
    // empty list refuses even the phone that worked above.
    EXPECT_EQ(storage_folder(data, phones, stranger), std::unexpected(unavailable));
    EXPECT_EQ(storage_folder(data, {}, a), std::unexpected(unavailable));
    fs::remove_all(data);
}

TEST(OldFolders, LoseTheirEmptyFoldersAndKeepWhatNeverReachedThePhone) {
    const fs::path data = fs::path(testing::TempDir()) / ("vellumtide-tidy-" + std::to_string(::getpid()));
    const fs::path all = data / "phone-storage";
    struct Case {
        // One old folder's content before tidying. `kept` is both the number of files that the
        // call has to report and, when above zero, the sign that the folder stays.
        const char* name;
        std::vector<std::string> files;
        std::vector<std::string> folders;
        std::size_t kept;
    };
    const Case cases[] = {
        {"nothing", {}, {}, 0},
        {"empty folders", {}, {"DCIM/Camera", "Music"}, 0},
        {"a file among empty folders", {"DCIM/Camera/left.jpg"}, {"Music/Old"}, 1},
        {"two files", {"top.txt", "Docs/a.txt"}, {}, 2},
    };
    for (const auto& c : cases) {
        fs::remove_all(data);
        const fs::path folder = all / "Phone";
        // Made in every case, so "nothing" means an empty folder that has to go, not a missing
        // one.
        fs::create_directories(folder);
        for (const auto& dir : c.folders) fs::create_directories(folder / dir);
        for (const auto& file : c.files) {
            fs::create_directories((folder / file).parent_path());
            std::ofstream(folder / file) << "local";
        }
        EXPECT_EQ(tidy_old_folder(folder), c.kept) << c.name;
        EXPECT_EQ(fs::exists(folder), c.kept > 0) << c.name;
        // The folder of all phones' folders goes with the last of them.
        EXPECT_EQ(fs::exists(all), c.kept > 0) << c.name;
        for (const auto& file : c.files) EXPECT_EQ(read_all(folder / file), "local") << c.name;
        // Empty folders go even when a file elsewhere keeps the phone's folder: in the third case
        // "Music/Old" disappears while "DCIM/Camera/left.jpg" stays.
        EXPECT_FALSE(fs::exists(folder / "Music")) << c.name;
    }
    // A link is kept as a file and never followed.
    fs::remove_all(data);
    fs::create_directories(all / "Phone");
    fs::create_directories(data / "outside" / "empty");
    fs::create_directory_symlink(data / "outside", all / "Phone" / "link");
    EXPECT_EQ(tidy_old_folder(all / "Phone"), 1u);
    // The link counts as the one thing kept. Had it been followed, the empty folder behind it
    // would have been deleted like those inside.
    EXPECT_TRUE(fs::exists(data / "outside" / "empty"));
    // Another phone's folder keeps the folder of all of them.
    fs::remove_all(data);
    fs::create_directories(all / "Phone");
    fs::create_directories(all / "Other");
    EXPECT_EQ(tidy_old_folder(all / "Phone"), 0u);
    EXPECT_TRUE(fs::exists(all / "Other"));
    fs::remove_all(data);
}

TEST(RefusalPrompts, TellWhatToAllowOnThePhoneOncePerTenMinutesPerPhone) {
    std::vector<platform::windows::ToastRequest> shown;
    // The second callback looks up the phone's name. It gives none here, which is why the titles
    // below say "your phone".
    RefusalPrompt prompt([&](platform::windows::ToastRequest toast) { shown.push_back(std::move(toast)); },
                         [](const protocol::DeviceId&) { return std::optional<std::string>(); });
    const auto a = *protocol::DeviceId::from_bytes(std::array<std::uint8_t, 32>{1});
    const auto b = *protocol::DeviceId::from_bytes(std::array<std::uint8_t, 32>{2});
    // Times are handed in as a start plus an offset, so the ten minutes are tested without
    // waiting.
    const auto t = RefusalPrompt::Clock::now();
    struct Case {
        const protocol::DeviceId* phone;
        RequestError error;
        RefusalPrompt::Clock::duration after;
        bool shows;
        const char* body;
    };
    // The order matters, as the cases share one prompt. Failures of the connection show nothing
    // and don't start the ten minutes, so the first denial shows. The one at 9 minutes is held
    // back without starting the period anew: at 11 minutes, 2 after it but 11 after the one shown,
    // the phone is told again. The second phone has a period of its own.
    const Case cases[] = {
        {&a, RequestError::offline(), {}, false, ""},
        {&a, RequestError::timed_out(), {}, false, ""},
        {&a, RequestError::denied(), {}, true, "On the phone, turn on Browse this phone's storage in File Explorer in Vellumtide."},
        {&a, RequestError::denied(), std::chrono::minutes(9), false, ""},
        {&b, RequestError::unsupported(), std::chrono::minutes(9), true, "On the phone, allow All files access for Vellumtide."},
        {&a, RequestError::unsupported(), std::chrono::minutes(11), true, "On the phone, allow All files access for Vellumtide."},
    };
    for (const auto& c : cases) {
        const auto before = shown.size();
        EXPECT_EQ(prompt.failed(*c.phone, c.error, t + c.after), c.shows) << c.error.message();
        ASSERT_EQ(shown.size(), before + (c.shows ? 1 : 0));
        if (!c.shows) continue;
        EXPECT_EQ(shown.back().body, c.body);
        EXPECT_EQ(shown.back().title, "your phone's files aren't shared with this PC");
        EXPECT_EQ(shown.back().key, "storage-refused-" + c.phone->to_string());
    }
    // A folder holding files of this PC is told of on its own, also once per ten minutes per phone.
    shown.clear();
    // Shows although the last refusal for this phone was at 11 minutes, because the two kinds of
    // notice are limited apart from each other.
    EXPECT_TRUE(prompt.blocked(a, "/data/phone-storage/Phone", t));
    EXPECT_FALSE(prompt.blocked(a, "/data/phone-storage/Phone", t + std::chrono::minutes(9)));
    EXPECT_TRUE(prompt.blocked(b, "/data/phone-storage/Other", t + std::chrono::minutes(9)));
    EXPECT_TRUE(prompt.blocked(a, "/data/phone-storage/Phone", t + std::chrono::minutes(11)));
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown.front().title, "your phone's files can't show in their folder");
    EXPECT_EQ(shown.front().body, "Move the files of this PC out of /data/phone-storage/Phone to see the phone's files there.");
    EXPECT_EQ(shown.front().key, "storage-blocked-" + a.to_string());
    // A folder listed only in part, likewise.
    shown.clear();
    EXPECT_TRUE(prompt.cut(a, "DCIM/Camera", 100'000, t));
    // Held back although it is another folder: the limit is per phone, not per folder.
    EXPECT_FALSE(prompt.cut(a, "Music", 100'000, t + std::chrono::minutes(9)));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown.front().title, "Not all of your phone's files show");
    EXPECT_EQ(shown.front().body, "Only the first 100000 items of DCIM/Camera show in the phone's folder.");
    EXPECT_EQ(shown.front().key, "storage-cut-" + a.to_string());
}

}  // namespace
}  // namespace vellumtide::desktop::phone_storage
