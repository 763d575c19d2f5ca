/*
 * Checks that private files and folders get owner-only modes by explicit choice. The fixture
 * clears the process's umask, so a mode left to the system's default would show up as open to all.
 * Files are written through each way of saving, both new and over a readable one; folders are made
 * several levels deep or tightened in place. The usual file mode is compared with the umask it
 * derives from.
 */
#include "vellumtide/files/local_file.hpp"

#include "vellumtide/files/atomic_file.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

namespace vellumtide::platform::files {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    // lstat judges the entry itself, so a link would show its own mode and not its target's.
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

/// Under the most open umask: what is private is so by the program's own choice, not the user's setting.
class PrivateModes : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "private-modes-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        // umask returns the mask it replaces. It belongs to the whole process, so TearDown must
        // put it back for later tests.
        m_umask = ::umask(0);
    }
    void TearDown() override {
        ::umask(m_umask);
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    fs::path m_dir;
    // TearDown runs even when SetUp stops at a failed mkdtemp; this value is what it then sets.
    mode_t m_umask = 022;
};

TEST_F(PrivateModes, FilesAreTheOwnersAloneByDefaultAndWhenTheyExistedReadableByAll) {
    struct Case {
        const char* name;
        std::function<bool(const fs::path&)> write;
    };
    const Case cases[] = {
        {"saved with no options", [](const fs::path& p) { return save_atomically(p, std::string_view("x")).has_value(); }},
        {"saved with default options",
         [](const fs::path& p) { return save_atomically(p, std::string_view("x"), SaveOptions()).has_value(); }},
        {"written private", [](const fs::path& p) { return write_private(p, std::string_view("x")).has_value(); }},
        {"opened private",
         [](const fs::path& p) {
             // The descriptor comes back raw, so the caller has to close it.
             auto fd = open_private(p, O_TRUNC);
             if (!fd) return false;
             ::close(*fd);
             return true;
         }},
    };
    for (const auto& c : cases) {
        // 0 stands for no file yet; 0666 makes one readable and writable by all first, which the
        // write must narrow to 0600.
        for (const mode_t before : {mode_t{0}, mode_t{0666}}) {
            const auto target = m_dir / (std::string(c.name) + (before != 0 ? " over 0666" : ""));
            if (before != 0) {
                std::ofstream(target) << "old";
                ASSERT_EQ(::chmod(target.c_str(), before), 0);
            }
            ASSERT_TRUE(c.write(target)) << c.name;
            EXPECT_EQ(mode_of(target), 0600u) << target.filename();
        }
    }
}

TEST_F(PrivateModes, FoldersMadeAreTheOwnersAloneAndTheFolderAskedForIsTightened) {
    // A parent that was there is someone else's business: it keeps its mode.
    const fs::path shared = m_dir / "shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
    const fs::path deep = shared / "cache" / "photos-thumbs" / "phone";
    // The result is an error that is false on success, so ASSERT_FALSE means the folder was made.
    ASSERT_FALSE(make_private_folder(deep));
    EXPECT_EQ(mode_of(shared), 0755u);
    // The levels made on the way, "cache" and "photos-thumbs", must be as private as the last one.
    for (const auto& made : {shared / "cache", shared / "cache" / "photos-thumbs", deep})
        EXPECT_EQ(mode_of(made), 0700u) << made;

    const fs::path open = m_dir / "open";
    ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
    ASSERT_FALSE(make_private_folder(open));
    EXPECT_EQ(mode_of(open), 0700u);
    // Asked again, nothing changes and nothing fails.
    ASSERT_FALSE(make_private_folder(deep));
    EXPECT_EQ(mode_of(deep), 0700u);
}

TEST_F(PrivateModes, TheUsersUsualModeFollowsTheUmaskWithoutChangingIt) {
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{027}, mode_t{077}}) {
        ::umask(mask);
        // For example, a mask of 027 gives 0640 and 077 gives 0600.
        EXPECT_EQ(usual_file_mode(), 0666 & ~mask) << std::oct << mask;
        // The umask can only be read by setting it; setting the same value returns the current one
        // and changes nothing.
        EXPECT_EQ(::umask(mask), mask) << "the umask was changed";
    }
}

TEST_F(PrivateModes, AFileInTheWayOfAFolderIsAnError) {
    const fs::path file = m_dir / "file";
    std::ofstream(file) << "x";
    EXPECT_TRUE(make_private_folder(file / "below"));
    // The path itself is a regular file here; the call must fail without tightening it, so its
    // mode stays at the 0666 the cleared umask gave it.
    EXPECT_TRUE(make_private_folder(file));
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(mode_of(file), 0666u);
}

}  // namespace
}  // namespace vellumtide::platform::files
