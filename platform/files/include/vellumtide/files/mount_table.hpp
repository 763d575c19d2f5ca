#pragma once
// What the kernel's mount table says is mounted in a folder: for taking down mounts a killed run left behind
// and for telling a live mount from a plain folder.

#include <filesystem>
#include <string_view>
#include <vector>

namespace vellumtide::platform::files {

/// The mount points at or below `base` that `table` lists (the text of /proc/self/mountinfo), deepest first.
[[nodiscard]] std::vector<std::filesystem::path> mounts_in_table(std::string_view table, const std::filesystem::path& base);

/// The mount points at or below `base` that /proc/self/mountinfo lists now, deepest first.
[[nodiscard]] std::vector<std::filesystem::path> mounts_below(const std::filesystem::path& base);

/// Whether a file system is mounted at `folder` itself now.
[[nodiscard]] bool is_mount_point(const std::filesystem::path& folder);

}  // namespace vellumtide::platform::files
