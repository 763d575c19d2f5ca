/*
 * Checks that a rename onto a free name works and that a taken one is refused with both sides
 * untouched. Each test works in its own temporary folder, through full paths or through open
 * folder descriptors, and judges the outcome by what is on disk afterwards as well as by the
 * error.
 */
#include "vellumtide/files/no_replace.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

namespace vellumtide::platform::files {
namespace {

namespace fs = std::filesystem;

class NoReplace : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "no replace-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    // The unnamed stream closes at the end of the statement, so the text is on hand for the next
    // call.
    void write(const fs::path& p, const std::string& text) const { std::ofstream(m_dir / p, std::ios::binary) << text; }
    [[nodiscard]] std::string read(const fs::path& p) const {
        std::ifstream in(m_dir / p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    fs::path m_dir;
};

TEST_F(NoReplace, AFileOrFolderMovesToAFreeName) {
    write("a", "one");
    ASSERT_TRUE(rename_no_replace(m_dir / "a", m_dir / "b"));
    EXPECT_FALSE(fs::exists(m_dir / "a"));
    EXPECT_EQ(read("b"), "one");

    // A folder can't be hard-linked, so this move rests on the no-replace rename alone and not on
    // its fallback.
    fs::create_directory(m_dir / "folder");
    write("folder/inside", "two");
    ASSERT_TRUE(rename_no_replace(m_dir / "folder", m_dir / "moved"));
    EXPECT_EQ(read("moved/inside"), "two");
}

// Whatever holds the name, a file, a folder or a link to nowhere, stays as it was, and so does the source.
TEST_F(NoReplace, ATakenNameRefusesTheMoveAndBothStay) {
    write("source", "mine");
    write("file", "theirs");
    fs::create_directory(m_dir / "folder");
    // "nowhere" is never made. A check that follows links would call this name free, though the
    // link holds it.
    fs::create_symlink(m_dir / "nowhere", m_dir / "dangling");
    for (const char* taken : {"file", "folder", "dangling"}) {
        SCOPED_TRACE(taken);
        const auto moved = rename_no_replace(m_dir / "source", m_dir / taken);
        ASSERT_FALSE(moved);
        // The code carries errno in the generic category, which is what lets it compare equal to a
        // std::errc value.
        EXPECT_EQ(moved.error(), std::errc::file_exists);
        EXPECT_EQ(read("source"), "mine");
    }
    EXPECT_EQ(read("file"), "theirs");
    EXPECT_TRUE(fs::is_directory(m_dir / "folder"));
    // A plain rename would have replaced the file and the link without an error, so their survival
    // shows the refusal.
    EXPECT_TRUE(fs::is_symlink(m_dir / "dangling"));
}

TEST_F(NoReplace, NamesAreTakenRelativeToTheirFolders) {
    fs::create_directory(m_dir / "from");
    fs::create_directory(m_dir / "to");
    write("from/x", "moved");
    // "x" and "y" are resolved against these descriptors and not against the working directory.
    const int from = ::open((m_dir / "from").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int to = ::open((m_dir / "to").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(from, 0);
    ASSERT_GE(to, 0);
    EXPECT_TRUE(rename_no_replace(from, "x", to, "y"));
    EXPECT_EQ(read("to/y"), "moved");
    // "x" has already moved, so the rename fails with ENOENT. That isn't one of the errors that
    // lead to the hard link, and it comes back as it is.
    const auto missing = rename_no_replace(from, "x", to, "z");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
    ::close(from);
    ::close(to);
}

}  // namespace
}  // namespace vellumtide::platform::files
