#pragma once
// The hidden files a feature writes whole beside a final name and then renames: a process killed mid-write
// leaves them in the user's folder, so the feature clears its own leftovers when it starts.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace vellumtide::platform::files {

/// One feature's staging names: each begins with `prefix` and ends with `suffix`.
struct StagingNames {
    std::string_view prefix;
    std::string_view suffix;
    /// Longer than any one write of the feature takes: a file last changed before that is no one's any more.
    std::chrono::seconds longest_write{0};
    /// For names that hold their writer's process id: that id, read from the name. Such a file also goes as soon
    /// as no process has that id (never this process's own).
    std::function<std::optional<pid_t>(std::string_view name)> writer;
};

/// Removes from `folder` itself (nothing below it) the regular files of this user named as `names` says that are
/// left over: last changed more than `longest_write` ago, or written by a process that is gone. Entries are read
/// with lstat and never followed: a link, a folder or any other name stays. How many went; a folder that cannot
/// be read is none.
[[nodiscard]] std::size_t sweep_staging(const std::filesystem::path& folder, const StagingNames& names);

}  // namespace vellumtide::platform::files
