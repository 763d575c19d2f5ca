/*
 * Checks the file operations offered on a PC's shared folders against a real directory tree, and
 * how the list of those folders is worked out from the user's settings. The fixture builds a new
 * tree for a test, with ordinary files, names that must stay hidden, and links that lead inside
 * and outside the shared folders. Paths passed to the operations begin with a shared folder's
 * name. Several tests look at the disk after a refused call as well, to see that it changed
 * nothing.
 */
#include "vellumtide/core/storage/shared_folders.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace vellumtide::core::storage {
namespace {

/// The running case's name as one folder name: a parameterised case's name holds a '/'.
std::string folder_name_of_case() {
    // current_test_info() is null while no test is running, so call this only from a test or its
    // SetUp().
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::ranges::replace(name, '/', '-');
    return name;
}

namespace fs = std::filesystem;
using Kind = StorageError::Kind;

void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the bytes are written
    // out before the caller goes on.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class PcFolders : public testing::Test {
protected:
    void SetUp() override {
        // The process id and the case name keep tests that run at the same time out of each
        // other's trees.
        m_base = fs::path(testing::TempDir()) / ("vellumtide-shared-" + std::to_string(::getpid()) + "-" +
                                                 folder_name_of_case());
        fs::remove_all(m_base);
        write_file(downloads() / "a.txt", "a");
        write_file(downloads() / ".vellumtide", "hidden");
        write_file(downloads() / ".vellumtide.part7", "hidden");
        // One letter short of the hidden name, to show that a name which only comes close is still
        // listed.
        write_file(downloads() / ".vellumtid", "shown");
        write_file(documents() / "doc.txt", "doc");
        write_file(m_base / "outside" / "secret.txt", "secret");
        // The link out leads outside the shared folder and must be refused, while alias.txt stays
        // inside it and must work.
        fs::create_directory_symlink(m_base / "outside", downloads() / "out");
        fs::create_symlink(downloads() / "a.txt", downloads() / "alias.txt");
        fs::create_directories(m_base / "Pictures-target");
        fs::create_directory_symlink(m_base / "Pictures-target", m_base / "Pictures");
    }
    void TearDown() override {
        // The overload with an error code keeps a failed cleanup from throwing.
        std::error_code ignored;
        fs::remove_all(m_base, ignored);
    }
    fs::path downloads() const { return m_base / "Downloads"; }
    fs::path documents() const { return m_base / "Documents"; }

    // The callback captures this, so the returned object must not outlive the fixture. It returns
    // nullopt when sharing is off, which is distinct from an empty list of folders.
    SharedFolders folders() {
        return SharedFolders([this]() -> std::optional<std::vector<SharedRoot>> {
            if (!m_sharing) return std::nullopt;
            return std::vector<SharedRoot>{{"Downloads", downloads()}, {"Documents", documents()},
                                           {"Desktop", m_base / "Desktop"}, {"Pictures", m_base / "Pictures"}};
        });
    }
    // Sorted so that the tests do not depend on listing order. The comparison goes by character
    // code, where '.' comes before letters: .vellumtid, a.txt, alias.txt.
    static std::vector<std::string> names(const std::vector<StorageEntry>& entries) {
        std::vector<std::string> out;
        for (const auto& entry : entries) out.push_back(entry.name);
        std::ranges::sort(out);
        return out;
    }

    fs::path m_base;
    std::atomic<bool> m_sharing = true;
};

TEST_F(PcFolders, TheTopLevelNamesTheRealSharedFoldersInOrder) {
    auto top = folders().list("/");
    ASSERT_TRUE(top.has_value());
    // Desktop does not exist and Pictures is a link: neither is offered.
    ASSERT_EQ(top->size(), 2u);
    EXPECT_EQ((*top)[0].name, "Downloads");
    EXPECT_EQ((*top)[1].name, "Documents");
    EXPECT_TRUE((*top)[0].is_dir);
}

TEST_F(PcFolders, SharingOffRefusesEverything) {
    m_sharing = false;
    auto shared = folders();
    EXPECT_EQ(shared.list("").error().kind, Kind::AccessDenied);
    EXPECT_EQ(shared.open("Downloads/a.txt").error().kind, Kind::AccessDenied);
    EXPECT_EQ(shared.mkdir("Downloads/x").error().kind, Kind::AccessDenied);
    EXPECT_FALSE(fs::exists(downloads() / "x"));
}

TEST_F(PcFolders, ListingHidesUploadCopiesAndLinksThatLeadOut) {
    auto listed = folders().list("Downloads");
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(names(*listed), (std::vector<std::string>{".vellumtid", "a.txt", "alias.txt"}));
    auto through = folders().list("Downloads/out");
    ASSERT_FALSE(through.has_value());
    EXPECT_EQ(through.error().kind, Kind::AccessDenied);
}

// Source and target must lie under the same shared folder. Moving to a subfolder is allowed, and
// sub is created on the way; a shared folder itself cannot be renamed.
TEST_F(PcFolders, RenamesStayInOneFolderAndNeverReplace) {
    auto shared = folders();
    write_file(downloads() / "b.txt", "b");
    EXPECT_EQ(shared.rename("Downloads/a.txt", "Downloads/b.txt").error().text,
              "a file or folder with that name already exists");
    EXPECT_EQ(shared.rename("Downloads/a.txt", "Documents/a.txt").error().kind, Kind::AccessDenied);
    EXPECT_EQ(shared.rename("Downloads", "Documents/x").error().kind, Kind::AccessDenied);
    ASSERT_TRUE(shared.rename("Downloads/a.txt", "Downloads/sub/A.txt").has_value());
    EXPECT_EQ(read_all(downloads() / "sub" / "A.txt"), "a");
    EXPECT_EQ(read_all(downloads() / "b.txt"), "b");
}

// The second argument of remove() carries the user's consent, and without it the tree stays. Even
// with consent, a shared folder itself and a path through a link leading out are refused.
TEST_F(PcFolders, DeletingNeedsTheUsersWordAndNeverTakesASharedFolder) {
    auto shared = folders();
    write_file(documents() / "tree" / "x" / "y.txt", "y");
    EXPECT_EQ(shared.remove("Documents/tree", false).error().kind, Kind::AccessDenied);
    EXPECT_TRUE(fs::exists(documents() / "tree" / "x" / "y.txt"));
    EXPECT_EQ(shared.remove("Documents", true).error().kind, Kind::AccessDenied);
    ASSERT_TRUE(shared.remove("Documents/tree", true).has_value());
    EXPECT_FALSE(fs::exists(documents() / "tree"));
    // A link leading out is never followed to delete what it points to.
    EXPECT_EQ(shared.remove("Downloads/out/secret.txt", true).error().kind, Kind::AccessDenied);
    EXPECT_EQ(read_all(m_base / "outside" / "secret.txt"), "secret");
}

TEST_F(PcFolders, ACommitReplacesTheFileAndTakesTheGivenTime) {
    auto shared = folders();
    const fs::path staged = m_base / "staged";
    write_file(staged, "new bytes");
    // Here 0 is a real time, the start of 1970; "no time given" is nullopt, as in the next commit.
    // The folder in does not exist yet, so the commit has to create it.
    auto done = shared.commit("Downloads/in/a.bin", staged, 0);
    ASSERT_TRUE(done.has_value()) << done.error().text;
    EXPECT_EQ(done->size, 9u);
    EXPECT_EQ(done->modified, 0);
    // The word struct is needed because the function stat hides the type of the same name.
    struct stat status {};
    ASSERT_EQ(::stat((downloads() / "in" / "a.bin").c_str(), &status), 0);
    EXPECT_EQ(status.st_mtim.tv_sec, 0);
    // Written again so that the second commit does not depend on the first having left the staged
    // file in place.
    write_file(staged, "again");
    auto replaced = shared.commit("Downloads/in/a.bin", staged, std::nullopt);
    ASSERT_TRUE(replaced.has_value());
    EXPECT_EQ(read_all(downloads() / "in" / "a.bin"), "again");
    // With no time given, the file does not keep the 0 set by the first commit.
    EXPECT_GT(replaced->modified, 0);
    write_file(staged, "x");
    EXPECT_EQ(shared.commit("Downloads/out/x.bin", staged, std::nullopt).error().kind, Kind::AccessDenied);
    EXPECT_FALSE(fs::exists(m_base / "outside" / "x.bin"));
    EXPECT_EQ(shared.commit("Nowhere/x.bin", staged, std::nullopt).error().kind, Kind::AccessDenied);
}

// out is a folder too, but leading outside takes precedence and gives AccessDenied; a folder
// inside gives NotFound. For alias.txt the size is 1, that of the target's "a" and not of the
// link.
TEST_F(PcFolders, OpeningAFolderIsNotFound) {
    EXPECT_EQ(folders().open("Downloads/out").error().kind, Kind::AccessDenied);
    fs::create_directories(downloads() / "dir");
    EXPECT_EQ(folders().open("Downloads/dir").error().kind, Kind::NotFound);
    auto file = folders().open("Downloads/alias.txt");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->size, 1u);
}

// Downloads has no line in the file and falls back to the folder of that name under HOME.
// Documents follows its line to Docs, Desktop is left out because it points at HOME itself, and
// Pictures is kept although it lies elsewhere. Downloads and Docs are never created here, so the
// result does not depend on their existence.
TEST(PcSharedRoots, FollowTheUserDirsFileAndNeverShareHome) {
    const fs::path base = fs::path(testing::TempDir()) / ("vellumtide-user-dirs-" + std::to_string(::getpid()));
    fs::create_directories(base / "config");
    std::ofstream(base / "config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n"
                                                        "XDG_DESKTOP_DIR=\"$HOME/\"\n"
                                                        "XDG_PICTURES_DIR=\"/srv/pics\"\n";
    const std::string home = base.string(), config = (base / "config").string();
    const std::map<std::string, std::string> env{{"HOME", home}, {"XDG_CONFIG_HOME", config}};
    // The returned pointers belong to the strings in env, so env has to stay alive and unchanged
    // during the call. A name that is not set gives nullptr, as getenv does.
    auto roots = pc_shared_roots([&](const char* name) -> const char* {
        auto found = env.find(name);
        return found == env.end() ? nullptr : found->second.c_str();
    });
    EXPECT_EQ(roots, (std::vector<SharedRoot>{{"Downloads", base / "Downloads"}, {"Documents", base / "Docs"},
                                              {"Pictures", fs::path("/srv/pics")}}));
    fs::remove_all(base);
}

}  // namespace
}  // namespace vellumtide::core::storage
