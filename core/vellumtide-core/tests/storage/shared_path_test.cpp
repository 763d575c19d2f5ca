/*
 * Checks how a path sent by a phone becomes a place below a shared root, in three stages: the text
 * of the path, the place it resolves to on disk, and the opened file. The text cases need no disk;
 * the others run in SharedRoot, which builds a fresh folder tree per case in the temp folder.
 * Links, missing places and a gone root are told apart by the error kind, so a case checks the
 * kind as well as the refusal. The last cases add a policy with refused folders to the same calls.
 */
#include "storage/shared_path.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace vellumtide::core::storage {
namespace {

/// The running case's name as one folder name: a parameterised case's name holds a '/'.
std::string folder_name_of_case() {
    // current_test_info() is null while no test runs, so call this from SetUp or a test body.
    // "AreCheckedOneByOne/File" becomes "AreCheckedOneByOne-File"; with the slash left in, the
    // case would get a nested folder instead of one of its own.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::ranges::replace(name, '/', '-');
    return name;
}

namespace fs = std::filesystem;
using Kind = session::StorageError::Kind;

// Refusals are tried with both targets, because a place that may still be created must not get
// past a check that an existing one fails.
constexpr std::array both_targets{SharedTarget::Existing, SharedTarget::ToCreate};

// --- the path's own rules ---------------------------------------------------------------------------

struct PathCase {
    // Becomes part of the test's name, so it must be unique and hold just letters, digits and
    // underscores.
    std::string name;
    std::string path;
    bool safe;
};

class SafeStoragePath : public ::testing::TestWithParam<PathCase> {};

TEST_P(SafeStoragePath, ChecksEverySegment) {
    EXPECT_EQ(is_safe_storage_path(GetParam().path), GetParam().safe);
}

// Device names are refused in either letter case and with an extension, while a dot inside a name
// is fine. The segment limit is tested on both sides: "a" plus 31 times "/a" makes 32 segments and
// passes, one more makes 33 and fails. The empty path fails here although resolve_shared_path
// takes it as the root itself.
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

// --- resolving below a shared root ------------------------------------------------------------------

/// A shared root with a file and a folder, a folder outside it that links point to, and a neighbour whose name
/// starts with the root's.
class SharedRoot : public ::testing::Test {
protected:
    // The process id and the case name keep test processes that run at the same time out of each
    // other's folders.
    void SetUp() override {
        base = fs::temp_directory_path() / ("vellumtide-shared-" + std::to_string(::getpid()) + "-" +
                                            folder_name_of_case());
        root = base / "shared";
        outside = base / "outside";
        fs::create_directories(root / "docs");
        fs::create_directories(outside);
        fs::create_directories(base / "shared-old");
        // The unnamed stream closes at the end of its statement, so the text is on disk before the
        // test reads it.
        std::ofstream(root / "docs" / "a.txt") << "inside";
        std::ofstream(outside / "secret.txt") << "secret";
        std::ofstream(base / "shared-old" / "b.txt") << "neighbour";
    }
    // remove_all deletes a link itself and does not follow it, so links made by a case need no
    // cleanup of their own.
    void TearDown() override { fs::remove_all(base); }

    fs::path base;
    fs::path root;
    fs::path outside;
};

struct SegmentCase {
    std::string name;
    std::string path;
    bool valid;
};

// Takes the parameter through WithParamInterface, since TestWithParam would bring in a second
// ::testing::Test base beside the one from SharedRoot.
class Segments : public SharedRoot, public ::testing::WithParamInterface<SegmentCase> {};

TEST_P(Segments, AreCheckedOneByOne) {
    // ToCreate keeps missing places from being an error: "docs/new/b.txt" passes although
    // "docs/new" does not exist, and a refusal must come from the segments.
    auto resolved = resolve_shared_path(root, GetParam().path, SharedTarget::ToCreate);
    if (GetParam().valid) {
        ASSERT_TRUE(resolved.has_value()) << resolved.error().text;
        // No valid case passes through a link below the root, so the result is the root's real
        // path with the given path appended. The root needs canonical() because the temp folder
        // may itself be reached through a link.
        EXPECT_EQ(*resolved, fs::canonical(root) / fs::path(GetParam().path));
    } else {
        ASSERT_FALSE(resolved.has_value());
        // "docs/../../outside/secret.txt" names a file that exists outside the root, yet the kind
        // is Invalid and not AccessDenied: the ".." segment decides before the place does.
        EXPECT_EQ(resolved.error().kind, Kind::Invalid);
    }
}

INSTANTIATE_TEST_SUITE_P(Storage, Segments, ::testing::ValuesIn(std::vector<SegmentCase>{
    {"File", "docs/a.txt", true},
    {"NotYetCreated", "docs/new/b.txt", true},
    {"CurrentFolder", "docs/./a.txt", false},
    {"ParentFolder", "docs/../../outside/secret.txt", false},
    {"OnlyParent", "..", false},
    {"Colon", "docs/a.txt:stream", false},
    {"ReservedDeviceName", "docs/con", false},
    {"ReservedDeviceNameWithExtension", "docs/LPT1.txt", false},
    {"TrailingDot", "docs/a.", false},
    {"TrailingBlank", "docs/a ", false},
    {"EmptySegment", "docs//a.txt", false},
    {"LeadingSlash", "/docs", false},
    {"Backslash", "docs\\a.txt", false},
    {"ControlCharacter", "docs/a\x01", false},
}), [](const auto& info) { return info.param.name; });

TEST_F(SharedRoot, EmptyPathIsTheRoot) {
    auto resolved = resolve_shared_path(root, "");
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(*resolved, fs::canonical(root));
}

TEST_F(SharedRoot, LinkInsideTheRootIsFollowed) {
    // The result is the real place under "docs", not the name "alias" that was asked for.
    fs::create_directory_symlink(root / "docs", root / "alias");
    auto resolved = resolve_shared_path(root, "alias/a.txt");
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(*resolved, fs::canonical(root / "docs" / "a.txt"));
}

TEST_F(SharedRoot, LinkLeavingTheRootIsRefused) {
    fs::create_directory_symlink(outside, root / "escape");
    fs::create_symlink(outside / "secret.txt", root / "docs" / "secret.txt");
    for (const auto target : both_targets) {
        // Covers a file behind a folder link, the link itself, a link to a file, and a missing
        // file behind a folder link. The last must be AccessDenied even for an Existing target:
        // leaving the root counts before the missing file does.
        for (const auto* path : {"escape/secret.txt", "escape", "docs/secret.txt", "escape/new.txt"}) {
            auto resolved = resolve_shared_path(root, path, target);
            ASSERT_FALSE(resolved.has_value()) << path;
            EXPECT_EQ(resolved.error().kind, Kind::AccessDenied) << path;
        }
    }
}

TEST_F(SharedRoot, DanglingLinkIsRefused) {
    // A create or write through it would land wherever it points.
    fs::create_symlink(outside / "not-yet.txt", root / "docs" / "later.txt");
    // The link exists but its target does not. Even for an Existing target this is AccessDenied,
    // not NotFound.
    for (const auto target : both_targets) {
        auto resolved = resolve_shared_path(root, "docs/later.txt", target);
        ASSERT_FALSE(resolved.has_value());
        EXPECT_EQ(resolved.error().kind, Kind::AccessDenied);
    }
}

TEST_F(SharedRoot, MissingPlaceIsNotFoundUnlessToBeCreated) {
    EXPECT_EQ(resolve_shared_path(root, "docs/none.txt").error().kind, Kind::NotFound);
    // "docs/a.txt" is a file, so nothing can lie below it; that counts as a missing place, not as
    // an invalid path.
    EXPECT_EQ(resolve_shared_path(root, "docs/a.txt/b").error().kind, Kind::NotFound);
    auto created = resolve_shared_path(root, "docs/none.txt", SharedTarget::ToCreate);
    ASSERT_TRUE(created.has_value()) << created.error().text;
    EXPECT_EQ(*created, fs::canonical(root) / "docs" / "none.txt");
}

TEST_F(SharedRoot, RootThatIsGoneIsUnavailable) {
    for (const auto target : both_targets) {
        // ToCreate covers places below the root and not the root itself, so a missing root is
        // Unavailable with either target.
        auto resolved = resolve_shared_path(base / "missing", "a.txt", target);
        ASSERT_FALSE(resolved.has_value());
        EXPECT_EQ(resolved.error().kind, Kind::Unavailable);
    }
}

TEST_F(SharedRoot, NeighbourWithTheRootsNameAsPrefixIsOutside) {
    // The real path ends in "shared-other", which begins with the letters of "shared". A
    // comparison by characters would take it for a place inside the root; whole path segments have
    // to be compared.
    fs::create_directories(base / "shared-other");
    fs::create_directory_symlink(base / "shared-other", root / "next");
    auto resolved = resolve_shared_path(root, "next");
    ASSERT_FALSE(resolved.has_value());
    EXPECT_EQ(resolved.error().kind, Kind::AccessDenied);
}

TEST_F(SharedRoot, ResolvesInsideAndRefusesLinksThatLeaveTheRoot) {
    fs::create_symlink(outside / "secret.txt", root / "link-out.txt");
    fs::create_directory_symlink(outside, root / "dir-out");
    fs::create_directory_symlink(base / "shared-old", root / "sibling");
    fs::create_symlink(root / "docs" / "a.txt", root / "link-in.txt");

    auto inside = resolve_shared_path(root, "docs/a.txt");
    ASSERT_TRUE(inside.has_value());
    EXPECT_EQ(*inside, fs::canonical(root / "docs" / "a.txt"));
    EXPECT_TRUE(resolve_shared_path(root, "link-in.txt").has_value());
    // "sibling" leads to "shared-old", the neighbour that shares the root's name as a prefix.
    for (const char* escaping : {"link-out.txt", "dir-out/secret.txt", "sibling/b.txt"}) {
        auto refused = resolve_shared_path(root, escaping);
        ASSERT_FALSE(refused.has_value()) << escaping;
        EXPECT_EQ(refused.error().kind, Kind::AccessDenied) << escaping;
    }
    EXPECT_EQ(resolve_shared_path(root, "docs/none.txt").error().kind, Kind::NotFound);
    EXPECT_EQ(resolve_shared_path(root, "docs/../../outside/secret.txt").error().kind, Kind::Invalid);
    EXPECT_EQ(resolve_shared_path(base / "gone", "a").error().kind, Kind::Unavailable);
}

// --- opening a shared file to read ------------------------------------------------------------------

TEST_F(SharedRoot, OpensRegularFilesOnly) {
    auto file = open_shared_file(root, "docs/a.txt");
    ASSERT_TRUE(file.has_value());
    // "inside" has 6 bytes. After seek(2) 4 are left, so a read into 16 bytes gives the short
    // count 4 and the text "side".
    EXPECT_EQ(file->size, 6u);
    EXPECT_GT(file->modified_ms, 0u);
    std::array<std::uint8_t, 16> buffer{};
    ASSERT_TRUE(file->source->seek(2).has_value());
    EXPECT_EQ(file->source->read(buffer).value_or(0), 4u);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 4), "side");
    // A folder and the root itself resolve well but are not regular files, so opening them is
    // refused with AccessDenied.
    EXPECT_EQ(open_shared_file(root, "docs").error().kind, Kind::AccessDenied);
    EXPECT_EQ(open_shared_file(root, "").error().kind, Kind::AccessDenied);
}

// A folder on the way swapped for a link to outside the root, again and again, while the phone's path is
// opened: whatever opens must be the file inside the root.
TEST_F(SharedRoot, AFolderSwappedForALinkAfterTheCheckNeverOpensOutside) {
    fs::create_directory_symlink(outside, root / "swap");
    // Gives the outside file the same name as the inside one. Otherwise "docs/a.txt" would merely
    // be missing while the link is in place, and the test could not notice a read from outside.
    fs::rename(outside / "secret.txt", outside / "a.txt");
    std::atomic<bool> stop = false;
    std::thread swapper([&] {
        while (!stop.load()) {
            // RENAME_EXCHANGE swaps both names in one step, so "docs" exists at every moment, as
            // either the real folder or the link.
            ASSERT_EQ(::renameat2(AT_FDCWD, (root / "docs").c_str(), AT_FDCWD, (root / "swap").c_str(),
                                  RENAME_EXCHANGE), 0);
        }
    });
    int opened = 0;
    for (int i = 0; i < 20000; ++i) {
        auto file = open_shared_file(root, "docs/a.txt");
        if (!file) continue;  // refused or not found while swapped: both fine
        ++opened;
        std::array<std::uint8_t, 16> buffer{};
        const auto got = file->source->read(buffer).value_or(0);
        // The outside file holds "secret", also 6 bytes long, so the size would not tell the two
        // files apart; the text does.
        ASSERT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got)), "inside") << i;
    }
    // Must come before join(), since the swapper loops until it sees the flag.
    stop = true;
    swapper.join();
    // If no attempt had opened a file, the loop would have compared nothing and proved nothing.
    EXPECT_GT(opened, 0);
}

// --- the policy ---------------------------------------------------------------------------------------

TEST(StoragePolicy, ForRootKeepsThePathAndRefusesThePhoneSystemFolders) {
    // for_root stores the root as given: ".." stays in, and the folder need not exist.
    const auto policy = StoragePolicy::for_root("relative/../not there");
    EXPECT_EQ(policy.root, fs::path("relative/../not there"));
    EXPECT_EQ(policy.refused, (std::vector<fs::path>{"/data/data", "/data/user", "/data/system", "/data/app", "/data/misc"}));
    EXPECT_FALSE(policy.trash);
}

TEST_F(SharedRoot, ThePolicyRefusesRootsAndPathsUnderItsPrefixes) {
    fs::create_directories(root / "docs" / "private");
    fs::create_directory_symlink(root / "docs" / "private", root / "shortcut");
    auto policy = StoragePolicy::for_root(root);
    // Refused folders are given by their real path, because a request is compared after its links
    // are resolved: "shortcut/new.txt" becomes a place below "docs/private" and is refused like
    // the direct name.
    policy.refused.push_back(fs::canonical(root / "docs" / "private"));
    for (const auto target : both_targets) {
        // Reached by its name or through a link inside the root.
        for (const auto* path : {"docs/private", "docs/private/new.txt", "shortcut", "shortcut/new.txt"}) {
            auto resolved = resolve_shared_path(policy, path, target);
            ASSERT_FALSE(resolved.has_value()) << path;
            EXPECT_EQ(resolved.error().kind, Kind::AccessDenied) << path;
        }
        // "docs/a.txt" lies beside the refused folder, so the policy leaves it reachable.
        EXPECT_TRUE(resolve_shared_path(policy, "docs/a.txt", target).has_value());
    }
    // Here the root itself lies below a refused folder, so even the empty path is refused.
    auto inside_refused = StoragePolicy::for_root(root / "docs" / "private");
    inside_refused.refused.push_back(fs::canonical(root / "docs"));
    auto resolved = resolve_shared_path(inside_refused, "");
    ASSERT_FALSE(resolved.has_value());
    EXPECT_EQ(resolved.error().kind, Kind::AccessDenied);
    // The file has to exist, or the open below could fail because it is missing and not because of
    // the policy.
    std::ofstream(root / "docs" / "private" / "p.txt") << "private";
    EXPECT_FALSE(open_shared_file(policy, "shortcut/p.txt").has_value());
    EXPECT_TRUE(open_shared_file(policy, "docs/a.txt").has_value());
}

}  // namespace
}  // namespace vellumtide::core::storage
