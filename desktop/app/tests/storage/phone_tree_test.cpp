#include "storage/phone_tree.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

namespace vellumtide::desktop::phone_storage {
namespace {

namespace fs = std::filesystem;

/// A phone whose storage is a map of paths to bytes; folders are the paths' prefixes. It counts the reads it
/// started and can fail a read after some bytes, as a phone that drops mid-read.
class FakePhone final : public PhoneFiles {
public:
    std::map<std::string, std::string> files;
    std::vector<std::string> calls;
    int reads_started = 0;
    std::optional<std::size_t> fail_after;

    std::expected<std::vector<StorageEntry>, RequestError> list(const std::string& path) override {
        calls.push_back("list " + path);
        std::map<std::string, StorageEntry> entries;
        const std::string prefix = path.empty() ? "" : path + "/";
        for (const auto& [name, bytes] : files) {
            if (!name.starts_with(prefix)) continue;
            const std::string rest = name.substr(prefix.size());
            const auto slash = rest.find('/');
            if (slash == std::string::npos) entries[rest] = StorageEntry{rest, bytes.size(), 1'000, false};
            else entries[rest.substr(0, slash)] = StorageEntry{rest.substr(0, slash), 0, 0, true};
        }
        if (entries.empty() && !path.empty()) return std::unexpected(RequestError::gone());
        std::vector<StorageEntry> out;
        for (auto& [name, entry] : entries) out.push_back(entry);
        return out;
    }
    std::expected<std::unique_ptr<PhoneReader>, RequestError> read(const std::string& path, std::uint64_t offset) override {
        ++reads_started;
        auto found = files.find(path);
        if (found == files.end()) return std::unexpected(RequestError::gone());
        return std::make_unique<Reader>(found->second.substr(std::min<std::size_t>(offset, found->second.size())),
                                        fail_after ? std::optional(*fail_after > offset ? *fail_after - offset : 0)
                                                   : std::nullopt);
    }
    std::expected<void, RequestError> upload(const std::string& path, const fs::path& local) override {
        std::ifstream in(local, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        files[path] = bytes.str();
        calls.push_back("upload " + path);
        return {};
    }
    std::expected<void, RequestError> mkdir(const std::string& path) override {
        calls.push_back("mkdir " + path);
        return {};
    }
    std::expected<void, RequestError> rename(const std::string& from, const std::string& to) override {
        calls.push_back("rename " + from + " " + to);
        return {};
    }
    std::expected<void, RequestError> remove(const std::string& path) override {
        calls.push_back("remove " + path);
        if (files.erase(path) == 0) return std::unexpected(RequestError::gone());
        return {};
    }

private:
    class Reader final : public PhoneReader {
    public:
        Reader(std::string bytes, std::optional<std::size_t> fail_after) : m_bytes(std::move(bytes)), m_fail(fail_after) {}
        std::expected<std::size_t, RequestError> read(std::span<std::uint8_t> buffer) override {
            if (m_fail && m_at >= *m_fail) return std::unexpected(RequestError::offline());
            std::size_t n = std::min(buffer.size(), m_bytes.size() - m_at);
            if (m_fail) n = std::min(n, *m_fail - m_at);
            std::copy_n(m_bytes.data() + m_at, n, buffer.data());
            m_at += n;
            return n;
        }

    private:
        std::string m_bytes;
        std::optional<std::size_t> m_fail;
        std::size_t m_at = 0;
    };
};

class Tree : public testing::Test {
protected:
    void SetUp() override {
        m_phone->files["DCIM/a.jpg"] = std::string(1000, 'a');
        m_phone->files["notes.txt"] = "0123456789";
        m_scratch = fs::path(testing::TempDir()) / ("vellumtide-tree-" + std::to_string(::getpid()));
        m_tree = std::make_unique<PhoneTree>(m_phone, m_scratch);
    }
    void TearDown() override {
        m_tree.reset();
        std::error_code ignored;
        fs::remove_all(m_scratch, ignored);
    }
    std::string read_at(std::uint64_t handle, std::uint64_t offset, std::size_t size) {
        std::string out(size, '\0');
        const long got = m_tree->read(handle, std::span(out.data(), out.size()), offset);
        if (got < 0) return "error " + std::to_string(-got);
        out.resize(static_cast<std::size_t>(got));
        return out;
    }
    std::shared_ptr<FakePhone> m_phone = std::make_shared<FakePhone>();
    fs::path m_scratch;
    std::unique_ptr<PhoneTree> m_tree;
};

TEST_F(Tree, FoldersListAndFilesShowTheirSizes) {
    std::vector<std::string> names;
    ASSERT_EQ(m_tree->readdir("/", [&](const std::string& name, const struct stat&) { names.push_back(name); }), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"DCIM", "notes.txt"}));
    struct stat attributes {};
    ASSERT_EQ(m_tree->getattr("/DCIM/a.jpg", attributes), 0);
    EXPECT_TRUE(S_ISREG(attributes.st_mode));
    EXPECT_EQ(attributes.st_size, 1000);
    ASSERT_EQ(m_tree->getattr("/DCIM", attributes), 0);
    EXPECT_TRUE(S_ISDIR(attributes.st_mode));
    EXPECT_EQ(m_tree->getattr("/DCIM/none", attributes), -ENOENT);
    EXPECT_EQ(m_tree->getattr("/a/../etc", attributes), -ENOENT);
}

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

TEST_F(Tree, APhoneThatDropsMidReadFailsTheRead) {
    m_phone->fail_after = 500;
    std::uint64_t handle = 0;
    ASSERT_EQ(m_tree->open("/DCIM/a.jpg", O_RDONLY, handle), 0);
    EXPECT_EQ(read_at(handle, 0, 400).size(), 400u);
    EXPECT_EQ(read_at(handle, 400, 400), "error " + std::to_string(EIO));
}

TEST_F(Tree, AWrittenFileReachesThePhoneWhenClosed) {
    std::uint64_t handle = 0;
    ASSERT_EQ(m_tree->create("/DCIM/new.txt", handle), 0);
    const std::string bytes = "fresh";
    ASSERT_EQ(m_tree->write(handle, std::span(bytes.data(), bytes.size()), 0), 5);
    struct stat attributes {};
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

TEST_F(Tree, FolderChangesBecomeThePhonesRequests) {
    EXPECT_EQ(m_tree->mkdir("/DCIM/trip"), 0);
    EXPECT_EQ(m_tree->rename("/notes.txt", "/DCIM/notes.txt"), 0);
    EXPECT_EQ(m_tree->remove("/DCIM/a.jpg"), 0);
    EXPECT_EQ(m_tree->remove("/DCIM/a.jpg"), -ENOENT);
    EXPECT_EQ(m_tree->remove("/"), -EACCES);
    std::vector<std::string> changes;
    for (const auto& call : m_phone->calls)
        if (!call.starts_with("list")) changes.push_back(call);
    EXPECT_EQ(changes, (std::vector<std::string>{"mkdir DCIM/trip", "rename notes.txt DCIM/notes.txt",
                                                 "remove DCIM/a.jpg", "remove DCIM/a.jpg"}));
}

TEST(PhoneErrors, MapOntoTheFileSystemsErrors) {
    EXPECT_EQ(errno_of(RequestError::gone()), ENOENT);
    EXPECT_EQ(errno_of(RequestError::denied()), EACCES);
    EXPECT_EQ(errno_of(RequestError::offline()), EIO);
    EXPECT_EQ(errno_of(RequestError::timed_out()), ETIMEDOUT);
    EXPECT_EQ(errno_of(RequestError::protocol("INTERNAL: a file or folder with that name already exists")), EEXIST);
}

}  // namespace
}  // namespace vellumtide::desktop::phone_storage
