#pragma once
// Where a phone's storage path lands inside one of the folders this PC shares: every read, write, listing,
// rename and delete of shared storage, by request or by stream, goes through `resolve_shared_path` (or
// `open_shared_file`), so a phone never reaches past the shared root, neither by a name nor through a link.

#include "vellumtide/core/session/stream_sinks.hpp"

#include <expected>
#include <filesystem>
#include <string_view>

namespace vellumtide::core::storage {

/// Whether the resolved place must already exist.
enum class SharedTarget {
    Existing,  // a file or folder to read, list, rename or delete
    ToCreate,  // a place a write or a new folder may create; its missing tail is kept as named
};

/// True for one segment of a storage path: a valid file name (no control character, "/", "\\" or ":", not "."
/// or "..", not a reserved device name such as "con" or "lpt1.txt") that does not end in a dot or a blank,
/// which Windows would silently strip (so "a." would name "a").
[[nodiscard]] bool is_valid_shared_segment(std::string_view segment);

/// True for a valid storage path: 1..1,024 bytes, no leading or trailing slash, at most 32 segments, each one
/// passing `is_valid_shared_segment`.
[[nodiscard]] bool is_safe_storage_path(std::string_view path);

/// The absolute, link-resolved place of `path` ("/"-separated, relative to the root; empty for the root itself)
/// inside `root`. `Invalid` for a path that fails `is_safe_storage_path`; `Unavailable` when the root is gone;
/// `AccessDenied` for a dangling link on the way (a later create would follow it) or a result outside the root's
/// own resolved folder; `NotFound` for a missing place when `target` is `Existing`.
[[nodiscard]] std::expected<std::filesystem::path, session::StorageError> resolve_shared_path(
    const std::filesystem::path& root, std::string_view path, SharedTarget target = SharedTarget::Existing);

/// Opens the regular file `path` below `root` for reading (resolved as above), without blocking on a pipe and
/// without following a last link, and checks where the opened file really is; `AccessDenied` for a folder,
/// anything else that is not a regular file, or a file that turns out to be outside the root. Blocking.
[[nodiscard]] std::expected<session::StorageFile, session::StorageError> open_shared_file(
    const std::filesystem::path& root, std::string_view path);

}  // namespace vellumtide::core::storage
