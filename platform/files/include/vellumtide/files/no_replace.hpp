#pragma once
// Placing a file or folder under a new name without ever replacing what is there: a name taken in the meantime
// refuses the move instead of losing the other file. The one way this program moves something into a name
// that must be free.

#include <fcntl.h>

#include <expected>
#include <filesystem>
#include <system_error>

namespace vellumtide::platform::files {

/// Renames `from` (relative to the folder descriptor `from_folder`, or AT_FDCWD) to `to` (relative to
/// `to_folder`) unless `to` exists: then `file_exists` and nothing moved. Where the file system cannot refuse in
/// the rename itself, a hard link and the removal of the old name do the same for a file; a folder there is
/// refused with the rename's error. Either the move happened or nothing changed.
[[nodiscard]] std::expected<void, std::error_code> rename_no_replace(int from_folder, const std::filesystem::path& from,
                                                                     int to_folder, const std::filesystem::path& to);
/// `rename_no_replace` of paths taken as they are.
[[nodiscard]] inline std::expected<void, std::error_code> rename_no_replace(const std::filesystem::path& from,
                                                                            const std::filesystem::path& to) {
    return rename_no_replace(AT_FDCWD, from, AT_FDCWD, to);
}

}  // namespace vellumtide::platform::files
