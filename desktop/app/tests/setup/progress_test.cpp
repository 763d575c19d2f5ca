// The setup progress file read while an installer writes it, and the folder copy made before the uninstaller
// runs from it.

#include "setup/progress.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

namespace vellumtide::desktop::setup {
namespace {

namespace fs = std::filesystem;

// Parent folders are made first, so a nested path needs no setup. The stream is a temporary that
// closes at the end of the statement, so the text is in the file before the next read. Without
// `append` the old content is replaced.
void write(const fs::path& path, std::string_view text, bool append = false) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc)) << text;
}

TEST(SetupProgress, LinesAreEventsOrNothing) {
    struct Case {
        std::string_view line;
        std::optional<SetupEvent> event;
    };
    // Blanks around a line, a trailing CR and repeated spaces after the keyword are dropped, while
    // case counts: "step Files" and "Done" give nothing.
    const std::vector<Case> cases = {
        {"done", DoneEvent{}},
        {"  done \r", DoneEvent{}},
        {"step files", StepEvent{SetupStep::Files}},
        {"step  cleanup ", StepEvent{SetupStep::Cleanup}},
        {"step Files", std::nullopt},
        {"step", std::nullopt},
        {"error  disk full ", ErrorEvent{"disk full"}},
        {"Done", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_progress_line(c.line), c.event) << c.line;
}

TEST(SetupProgress, EachCompleteLineIsReadOnceAndAHalfLineWaits) {
    TempDir dir;
    const auto file = dir.path() / "p.progress";
    // Counts lines, not bytes, and is carried from call to call so that a later read starts after
    // the lines already taken.
    std::size_t consumed = 0;
    EXPECT_TRUE(read_progress(file, consumed).empty()) << "a missing file";
    EXPECT_EQ(consumed, 0U);

    // Three lines end in a newline and "step fire" does not, so two events come back and the count
    // stops at 3.
    write(file, "step closing\r\nnonsense\nstep files\nstep fire");
    EXPECT_EQ(read_progress(file, consumed),
              (std::vector<SetupEvent>{StepEvent{SetupStep::Closing}, StepEvent{SetupStep::Files}}));
    EXPECT_EQ(consumed, 3U) << "a line that means nothing still counts";
    // The append finishes the waiting line as "step firewall" and adds "done": lines four and
    // five, hence 5.
    write(file, "wall\ndone\n", true);
    EXPECT_EQ(read_progress(file, consumed), (std::vector<SetupEvent>{StepEvent{SetupStep::Firewall}, DoneEvent{}}));
    EXPECT_EQ(consumed, 5U);
    EXPECT_TRUE(read_progress(file, consumed).empty());

    write(file, "step files\n\xff\xfe\n");
    std::size_t kept = 5;
    EXPECT_TRUE(read_progress(file, kept).empty()) << "not UTF-8";
    EXPECT_EQ(kept, 5U);
}

TEST(SetupProgress, TheFileIsNamedForThisProcess) {
    const auto path = progress_file("remove");
    EXPECT_EQ(path.filename().string(), "vellumtide-remove-" + std::to_string(::getpid()) + ".progress");
}

TEST(SetupCopy, FoldersAndFilesAreCopiedAndLinksNeverFollowed) {
    TempDir dir;
    const auto from = dir.path() / "from";
    write(from / "app.bin", "program");
    write(from / "lib" / "a.so", "library");
    write(dir.path() / "elsewhere" / "secret", "not ours");
    fs::create_directory_symlink(dir.path() / "elsewhere", from / "linked");
    fs::create_symlink(dir.path() / "elsewhere" / "secret", from / "secret-link");
    const auto to = dir.path() / "deep" / "to";
    // An older file already at the destination shows that the copy overwrites.
    write(to / "app.bin", "old");

    // A false result means success, as with an error code.
    EXPECT_FALSE(copy_dir(from, to));
    std::ifstream app(to / "app.bin");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(app), {}), "program");
    EXPECT_TRUE(fs::exists(to / "lib" / "a.so"));
    // `symlink_status` looks at the entry itself, so even a dangling link left in the copy would
    // be noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(to / "linked")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(to / "secret-link")));

    EXPECT_TRUE(copy_dir(dir.path() / "missing", dir.path() / "out")) << "a source that can't be listed";
}

}  // namespace
}  // namespace vellumtide::desktop::setup
