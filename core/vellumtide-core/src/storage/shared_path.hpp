#pragma once
// Where a phone's storage path lands inside one of the folders this PC shares: every read, write, listing,
// rename and delete of shared storage, by request or by stream, goes through `resolve_shared_path` (or
// `open_shared_file`), so a phone never reaches past the shared root, neither by a name nor through a link.

#include "vellumtide/core/session/stream_sinks.hpp"

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace vellumtide::core::storage {

/// Whether the resolved place must already exist.
enum class SharedTarget {
    Existing,  // a file or folder to read, list, rename or delete
    ToCreate,  // a place a write or a new folder may create; its missing tail is kept as named
};

/// The system folders of a phone's storage: no shared root and no path may lie under them.
inline constexpr std::array<std::string_view, 5> refused_prefixes{"/data/data", "/data/user", "/data/system",
                                                                  "/data/app", "/data/misc"};

/// The rules a phone's storage paths follow in one shared folder; built for each request.
struct StoragePolicy {
    /// The folder every path must lie under, as handed in (canonicalised where it is used).
    std::filesystem::path root;
    /// Prefixes under which no root and no path is accepted; "/data" itself never is either.
    std::vector<std::filesystem::path> refused;
    /// Where deleting a picture, video or sound file would move it instead; no policy of this PC has one, so its
    /// deletions remove files outright.
    std::optional<std::filesystem::path> trash;
    bool operator==(const StoragePolicy&) const = default;

    /// `root` unchanged (neither canonicalised nor tested), `refused_prefixes` in order, no `trash`. Never fails.
    [[nodiscard]] static StoragePolicy for_root(std::filesystem::path root);
};

/// True for one segment of a storage path: a valid file name (no control character, "/", "\\" or ":", not "."
/// or "..", not a reserved device name such as "con" or "lpt1.txt") that does not end in a dot or a blank,
/// which Windows would silently strip (so "a." would name "a").
[[nodiscard]] bool is_valid_shared_segment(std::string_view segment);

/// True for a valid storage path: 1..1,024 bytes, no leading or trailing slash, at most 32 segments, each one
/// passing `is_valid_shared_segment`.
[[nodiscard]] bool is_safe_storage_path(std::string_view path);

/// The absolute, link-resolved place of `path` ("/"-separated, relative to the root; empty for the root itself)
/// inside the policy's root. `Invalid` for a path that fails `is_safe_storage_path`; `Unavailable` when the root
/// is gone; `AccessDenied` for a root or a result that the policy refuses, a dangling link on the way (a later
/// create would follow it) or a result outside the root's own resolved folder; `NotFound` for a missing place
/// when `target` is `Existing`.
[[nodiscard]] std::expected<std::filesystem::path, session::StorageError> resolve_shared_path(
    const StoragePolicy& policy, std::string_view path, SharedTarget target = SharedTarget::Existing);
/// The same with `StoragePolicy::for_root(root)`.
[[nodiscard]] std::expected<std::filesystem::path, session::StorageError> resolve_shared_path(
    const std::filesystem::path& root, std::string_view path, SharedTarget target = SharedTarget::Existing);

/// Opens the regular file `path` below `root` for reading (resolved as above), without blocking on a pipe and
/// without following a last link, and checks where the opened file really is; `AccessDenied` for a folder,
/// anything else that is not a regular file, or a file that turns out to be outside the root. Blocking.
[[nodiscard]] std::expected<session::StorageFile, session::StorageError> open_shared_file(
    const StoragePolicy& policy, std::string_view path);
/// The same with `StoragePolicy::for_root(root)`.
[[nodiscard]] std::expected<session::StorageFile, session::StorageError> open_shared_file(
    const std::filesystem::path& root, std::string_view path);

}  // namespace vellumtide::core::storage
