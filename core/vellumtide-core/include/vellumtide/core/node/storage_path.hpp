#pragma once
// Storage paths a phone names in the folders this PC shares: the check of every segment, and the resolution
// below one shared folder that no link can lead out of. Used by every storage request and stream.

#include "vellumtide/core/session/stream_sinks.hpp"

#include <expected>
#include <filesystem>
#include <string_view>

namespace vellumtide::core::node::storage {

/// True for a valid storage path (1..1,024 bytes, no leading or trailing slash, at most 32 segments) whose every
/// segment is a plain name: not "." or "..", no ':' or '\\', no control character, no reserved device name, and
/// no trailing dot or space (the system drops those, so "a." would name "a").
[[nodiscard]] bool is_safe_storage_path(std::string_view path);

/// The real path of `rest` (a storage path below `root`, or empty for the root itself) with every link resolved.
/// `Invalid` for a path that fails `is_safe_storage_path`, `NotFound` when it does not exist, `AccessDenied`
/// when the resolved path lies outside the root's own resolved folder, `Unavailable` when the root is gone.
[[nodiscard]] std::expected<std::filesystem::path, session::StorageError> resolve_shared_path(
    const std::filesystem::path& root, std::string_view rest);

/// Opens the regular file `rest` below `root` for reading (resolved as above); `AccessDenied` for a folder or
/// anything else that is not a regular file. Blocking.
[[nodiscard]] std::expected<session::StorageFile, session::StorageError> open_shared_file(
    const std::filesystem::path& root, std::string_view rest);

}  // namespace vellumtide::core::node::storage
