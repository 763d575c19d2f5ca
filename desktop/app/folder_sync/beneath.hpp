#pragma once
// Reaching what lies below a rule's PC folder one name at a time from the folder's own descriptor, never
// through a symbolic link, so nothing a pass creates, writes or renames can land outside the folder. The rule's
// folder itself is the user's choice and may be a link.

#include "folder_sync/sync_names.hpp"

#include "vellumtide/files/atomic_file.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include <sys/stat.h>

namespace vellumtide::desktop::folder_sync {

using platform::files::UniqueFd;

/// The rule's folder itself (links followed), opened as a folder.
[[nodiscard]] std::expected<UniqueFd, std::error_code> open_rule_folder(const std::filesystem::path& folder);
/// The folder `relative` ("a/b", "" for `root` itself) below the open folder `root`, each part opened without
/// following a link; missing parts made when `make`. Fails with ELOOP when a part is a link, ENOTDIR when it
/// is something else that is not a folder, EINVAL for an empty, "." or ".." part.
[[nodiscard]] std::expected<UniqueFd, std::error_code> open_beneath(int root, std::string_view relative, bool make);

/// `relative` split at its last slash: the folder ("" at the top) and the name.
struct SplitPath {
    std::string_view folder;
    std::string_view name;
};
[[nodiscard]] SplitPath split_path(std::string_view relative);

/// The listing entry of a file with this status.
[[nodiscard]] SyncEntry entry_of(std::string relative, const struct stat& status);

}  // namespace vellumtide::desktop::folder_sync
