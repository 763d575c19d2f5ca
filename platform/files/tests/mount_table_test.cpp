/*
 * Checks the mount table parser on a fixed text, then the lookup against the running system's own
 * table. The text mixes points at, below and beside the folder with escapes and a line too short
 * to parse.
 */
#include "vellumtide/files/mount_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellumtide::platform::files {
namespace {

TEST(MountTable, OnlyThePointsAtOrBelowTheFolderAreReadDeepestFirstWithTheKernelsEscapesUndone) {
    const std::string table =
        "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
        "40 22 0:40 / /data/phone-storage rw - tmpfs tmpfs rw\n"
        "41 40 0:41 / /data/phone-storage/Scripted\\040Phone rw - fuse.vellumtide vellumtide rw\n"
        "42 40 0:42 / /data/phone-storage/Tab\\011and\\134slash rw - fuse.vellumtide vellumtide rw\n"
        "43 1 0:43 / /data/phone-storage-other rw - tmpfs tmpfs rw\n"
        "44 40 0:44 / /data/phone-storage/odd\\04 rw - tmpfs tmpfs rw\n"
        "short line\n";
    // Longest decoded path first: 34, 33, 26 and 19 characters. "\04" has only two digits, so it
    // stays as written.
    const std::vector<std::filesystem::path> want{"/data/phone-storage/Scripted Phone",
                                                  "/data/phone-storage/Tab\tand\\slash",
                                                  "/data/phone-storage/odd\\04", "/data/phone-storage"};
    EXPECT_EQ(mounts_in_table(table, "/data/phone-storage"), want);
    EXPECT_EQ(mounts_in_table(table, "/data/phone-storage/"), want);
    // "/data/phone" is only a textual prefix: a match needs a slash after it, and here a hyphen
    // follows.
    EXPECT_TRUE(mounts_in_table(table, "/data/phone").empty());
}

TEST(MountTable, TheRunningSystemsRootIsAMountPointAndAPlainFolderIsNot) {
    EXPECT_TRUE(is_mount_point("/"));
    // The folder needn't exist, since its path is only compared with the table's points.
    EXPECT_FALSE(is_mount_point(std::filesystem::temp_directory_path() / "surely-no-mount-here"));
}

}  // namespace
}  // namespace vellumtide::platform::files
