/*
 * Checks jump lists, which are stored in the registry under an application id, and the id a
 * process sets for itself. A list is committed as a whole, read back and deleted, with the
 * Registry on a temporary folder as the only store between the calls.
 */
#include "vellumtide/windows/shell.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>

namespace vellumtide::platform::windows {
namespace {

TEST(JumpList, CommitReplacesTheTasksInOrder) {
    TempDir dir;
    const Registry registry(dir.path());
    // Three old entries against two new ones: a commit that merely overwrote by position would
    // leave the third behind.
    const ShellLink old[] = {{"/a", "--old", "d", "t", "/a", 0}, {"/a", "--old2", "d", "t", "/a", 0},
                             {"/a", "--old3", "d", "t", "/a", 0}};
    ASSERT_TRUE(commit_jump_list(registry, "Vellumtide.Desktop", old));
    const ShellLink fresh[] = {{"/opt/v/vellumtide-desktop", "--task find-phone", "Make your phone ring",
                                "Find my phone", "/opt/v/vellumtide-desktop", 0},
                               {"/opt/v/vellumtide-desktop", "--task take-photo", "Take a photo", "Take photo",
                                "/opt/v/vellumtide-desktop", 0}};
    ASSERT_TRUE(commit_jump_list(registry, "Vellumtide.Desktop", fresh));
    auto read = read_jump_list(registry, "Vellumtide.Desktop");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, std::vector<ShellLink>(std::begin(fresh), std::end(fresh)));

    ASSERT_TRUE(delete_jump_list(registry, "Vellumtide.Desktop"));
    // A deleted list reads as an empty one, not as an error.
    EXPECT_TRUE(read_jump_list(registry, "Vellumtide.Desktop")->empty());
    EXPECT_TRUE(delete_jump_list(registry, "Vellumtide.Desktop")) << "a missing list is already removed";
}

TEST(ProcessAppId, IsKeptForTheProcess) {
    // The id belongs to the whole process, so it stays set for tests that run later in the same
    // program.
    set_process_app_id("Vellumtide.Desktop");
    EXPECT_EQ(process_app_id(), "Vellumtide.Desktop");
}

}  // namespace
}  // namespace vellumtide::platform::windows
