#include "vellumtide/core/storage/shared_path.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace vellumtide::core::storage {
namespace {

namespace fs = std::filesystem;

/// A shared root with a file, a folder, and a neighbour folder outside it that links point to.
class SharedRoot : public ::testing::Test {
protected:
    fs::path base = fs::temp_directory_path() / ("vellumtide-shared-" + std::to_string(std::random_device{}()));
    fs::path root = base / "shared";
    fs::path outside = base / "private";

    void SetUp() override {
        fs::create_directories(root / "docs");
        fs::create_directories(outside);
        std::ofstream(root / "docs" / "a.txt") << "a";
        std::ofstream(outside / "secret.txt") << "s";
    }
    void TearDown() override { fs::remove_all(base); }
};

struct SegmentCase {
    std::string name;
    std::string path;
    bool valid;
};

class Segments : public SharedRoot, public ::testing::WithParamInterface<SegmentCase> {};

TEST_P(Segments, AreCheckedOneByOne) {
    auto resolved = resolve_shared_path(root, GetParam().path);
    if (GetParam().valid) {
        ASSERT_TRUE(resolved.has_value()) << resolved.error().text;
        EXPECT_EQ(*resolved, fs::canonical(root) / fs::path(GetParam().path));
    } else {
        ASSERT_FALSE(resolved.has_value());
        EXPECT_EQ(resolved.error().kind, SharedPathError::Kind::Invalid);
    }
}

INSTANTIATE_TEST_SUITE_P(Storage, Segments, ::testing::ValuesIn(std::vector<SegmentCase>{
    {"File", "docs/a.txt", true},
    {"NotYetCreated", "docs/new/b.txt", true},
    {"CurrentFolder", "docs/./a.txt", false},
    {"ParentFolder", "docs/../../private/secret.txt", false},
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
    fs::create_directory_symlink(root / "docs", root / "alias");
    auto resolved = resolve_shared_path(root, "alias/a.txt");
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(*resolved, fs::canonical(root / "docs" / "a.txt"));
}

TEST_F(SharedRoot, LinkLeavingTheRootIsRefused) {
    fs::create_directory_symlink(outside, root / "escape");
    fs::create_symlink(outside / "secret.txt", root / "docs" / "secret.txt");
    for (const auto* path : {"escape/secret.txt", "escape", "docs/secret.txt", "escape/new.txt"}) {
        auto resolved = resolve_shared_path(root, path);
        ASSERT_FALSE(resolved.has_value()) << path;
        EXPECT_EQ(resolved.error().kind, SharedPathError::Kind::Outside) << path;
    }
}

TEST_F(SharedRoot, DanglingLinkIsRefused) {
    // A create or write through it would land wherever it points.
    fs::create_symlink(outside / "not-yet.txt", root / "docs" / "later.txt");
    auto resolved = resolve_shared_path(root, "docs/later.txt");
    ASSERT_FALSE(resolved.has_value());
    EXPECT_EQ(resolved.error().kind, SharedPathError::Kind::Outside);
}

TEST_F(SharedRoot, RootThatIsGoneIsAnIoError) {
    auto resolved = resolve_shared_path(base / "missing", "a.txt");
    ASSERT_FALSE(resolved.has_value());
    EXPECT_EQ(resolved.error().kind, SharedPathError::Kind::Io);
}

TEST_F(SharedRoot, NeighbourWithTheRootsNameAsPrefixIsOutside) {
    fs::create_directories(base / "shared-other");
    fs::create_directory_symlink(base / "shared-other", root / "next");
    auto resolved = resolve_shared_path(root, "next");
    ASSERT_FALSE(resolved.has_value());
    EXPECT_EQ(resolved.error().kind, SharedPathError::Kind::Outside);
}

}  // namespace
}  // namespace vellumtide::core::storage
