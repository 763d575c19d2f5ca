/*
 * Checks how a path sent by a phone is turned into a file under a shared folder. The text is
 * judged first, segment by segment, then the path is resolved on disk, where links that lead out
 * of the root are refused with a distinct error kind. The last test swaps a folder for a link from
 * a second thread, because the answer must hold at the moment of opening and not only when the
 * path is checked.
 */
#include "vellumtide/core/node/storage_path.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace vellumtide::core::node::storage {
namespace {

namespace fs = std::filesystem;
using Kind = session::StorageError::Kind;

struct PathCase {
    std::string name;
    std::string path;
    bool safe;
};

class SafeStoragePath : public ::testing::TestWithParam<PathCase> {};

TEST_P(SafeStoragePath, ChecksEverySegment) {
    EXPECT_EQ(is_safe_storage_path(GetParam().path), GetParam().safe);
}

// One bad segment anywhere rejects the path, so "docs./a" fails on its folder. Device names such
// as CON are refused in lower case and with an extension too, as Windows reserves them in those
// forms. The two long rows are built in place: "a" plus 31 times "/a" makes 32 segments and
// passes, one more fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, SafeStoragePath,
    ::testing::Values(PathCase{"plain", "docs/notes.txt", true}, PathCase{"one_segment", "notes", true},
                      PathCase{"dot_inside", "docs/v1.2/a.b", true}, PathCase{"dot", "docs/./a", false},
                      PathCase{"dot_dot", "docs/../a", false}, PathCase{"only_dot_dot", "..", false},
                      PathCase{"colon", "a:b", false}, PathCase{"backslash", "docs\\a", false},
                      PathCase{"trailing_dot", "docs/a.", false}, PathCase{"trailing_dot_folder", "docs./a", false},
                      PathCase{"trailing_space", "docs/a ", false}, PathCase{"device", "docs/CON", false},
                      PathCase{"device_with_extension", "com1.txt", false}, PathCase{"empty_segment", "a//b", false},
                      PathCase{"leading_slash", "/a", false}, PathCase{"trailing_slash", "a/", false},
                      PathCase{"empty", "", false}, PathCase{"control", std::string("a\x01"), false},
                      PathCase{"32_segments", [] { std::string p = "a"; for (int i = 1; i < 32; ++i) p += "/a"; return p; }(), true},
                      PathCase{"33_segments", [] { std::string p = "a"; for (int i = 1; i < 33; ++i) p += "/a"; return p; }(), false}),
    [](const auto& info) { return info.param.name; });

class SharedRoot : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep runs and tests from sharing a folder.
        base = fs::temp_directory_path() / ("vellumtide-root-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(base / "shared" / "docs");
        fs::create_directories(base / "outside");
        // This sibling's name starts with the root's own name. A plain text prefix check would
        // take "shared-old/b.txt" for a path inside "shared".
        fs::create_directories(base / "shared-old");
        std::ofstream(base / "shared" / "docs" / "a.txt") << "inside";
        std::ofstream(base / "outside" / "secret.txt") << "secret";
        std::ofstream(base / "shared-old" / "b.txt") << "neighbour";
    }
    void TearDown() override { fs::remove_all(base); }
    fs::path base;
};

TEST_F(SharedRoot, ResolvesInsideAndRefusesLinksThatLeaveTheRoot) {
    const auto root = base / "shared";
    fs::create_symlink(base / "outside" / "secret.txt", root / "link-out.txt");
    fs::create_directory_symlink(base / "outside", root / "dir-out");
    fs::create_directory_symlink(base / "shared-old", root / "sibling");
    // Links as such are allowed: this one ends inside the root and must resolve.
    fs::create_symlink(root / "docs" / "a.txt", root / "link-in.txt");

    auto inside = resolve_shared_path(root, "docs/a.txt");
    ASSERT_TRUE(inside.has_value());
    // The result has its links resolved, so the expected path is made canonical too; the temporary
    // folder may itself lie behind a link.
    EXPECT_EQ(*inside, fs::canonical(root / "docs" / "a.txt"));
    EXPECT_TRUE(resolve_shared_path(root, "link-in.txt").has_value());
    // A link to a file, a link to a folder on the way, and a link to the sibling with the similar
    // name.
    for (const char* escaping : {"link-out.txt", "dir-out/secret.txt", "sibling/b.txt"}) {
        auto refused = resolve_shared_path(root, escaping);
        ASSERT_FALSE(refused.has_value()) << escaping;
        EXPECT_EQ(refused.error().kind, Kind::AccessDenied) << escaping;
    }
    EXPECT_EQ(resolve_shared_path(root, "docs/none.txt").error().kind, Kind::NotFound);
    // The target does exist on disk, so Invalid shows that the ".." was refused from the text
    // alone.
    EXPECT_EQ(resolve_shared_path(root, "docs/../../outside/secret.txt").error().kind, Kind::Invalid);
    EXPECT_EQ(resolve_shared_path(base / "gone", "a").error().kind, Kind::Unavailable);
}

TEST_F(SharedRoot, OpensRegularFilesOnly) {
    const auto root = base / "shared";
    auto file = open_shared_file(root, "docs/a.txt");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->size, 6u);
    EXPECT_GT(file->modified_ms, 0u);
    std::array<std::uint8_t, 16> buffer{};
    // Skipping two of the six bytes of "inside" leaves "side", so the 16-byte buffer is only
    // partly filled.
    ASSERT_TRUE(file->source->seek(2).has_value());
    EXPECT_EQ(file->source->read(buffer).value_or(0), 4u);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 4), "side");
    EXPECT_EQ(open_shared_file(root, "docs").error().kind, Kind::AccessDenied);
    // An empty path stands for the root itself here. It is refused like any other folder, with
    // AccessDenied, not with the Invalid of a malformed path.
    EXPECT_EQ(open_shared_file(root, "").error().kind, Kind::AccessDenied);
}

// A folder on the way swapped for a link to outside the root, again and again, while the phone's path is
// opened: whatever opens must be the file inside the root.
TEST_F(SharedRoot, AFolderSwappedForALinkAfterTheCheckNeverOpensOutside) {
    const auto root = base / "shared";
    fs::create_directory_symlink(base / "outside", root / "swap");
    // Gives the outside file the same name as the inside one. Following the swapped link would
    // then find a file and read "secret", where a different name would merely give not found.
    fs::rename(base / "outside" / "secret.txt", base / "outside" / "a.txt");
    std::atomic<bool> stop = false;
    std::thread swapper([&] {
        while (!stop.load()) {
            // The Linux exchange flag swaps both names in one step, so "docs" is at each moment
            // either the real folder or the link, and never missing.
            ASSERT_EQ(::renameat2(AT_FDCWD, (root / "docs").c_str(), AT_FDCWD, (root / "swap").c_str(),
                                  RENAME_EXCHANGE), 0);
        }
    });
    int opened = 0;
    // Many rounds, so that some opens fall between two swaps.
    for (int i = 0; i < 20000; ++i) {
        auto file = open_shared_file(root, "docs/a.txt");
        if (!file) continue;  // refused or not found while swapped: both fine
        ++opened;
        std::array<std::uint8_t, 16> buffer{};
        const auto got = file->source->read(buffer).value_or(0);
        // A failed read counts as 0 bytes and gives an empty text, which fails here too.
        ASSERT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got)), "inside") << i;
    }
    // Set before the join, as the swapper loops until it sees the flag.
    stop = true;
    swapper.join();
    // Without this the test would also pass if each open had been refused.
    EXPECT_GT(opened, 0);
}

}  // namespace
}  // namespace vellumtide::core::node::storage
