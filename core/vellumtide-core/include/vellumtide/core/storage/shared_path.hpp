#pragma once
// Where a phone's storage path lands inside one of the folders this PC shares: every read, write, listing,
// rename and delete of shared storage goes through `resolve_shared_path`, so a phone never reaches past the
// shared root, neither by a name nor through a link.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vellumtide::core::storage {

struct SharedPathError {
    enum class Kind {
        Invalid,  // the path breaks the segment rules
        Outside,  // it resolves, through a link, to a place outside the shared root
        Io,       // the root or a link could not be read
    };
    Kind kind = Kind::Invalid;
    std::string text;
    bool operator==(const SharedPathError&) const = default;
};

/// True for one segment of a storage path: a valid file name (no control character, "/", "\\" or ":", not "."
/// or "..", not a reserved device name such as "con" or "lpt1.txt") that does not end in a dot or a blank,
/// which Windows would silently strip.
[[nodiscard]] bool is_valid_shared_segment(std::string_view segment);

/// The absolute, link-resolved place of `path` ("/"-separated, relative to the root; empty for the root itself)
/// inside `root`. Checks every segment first, then resolves the links of the part that exists and refuses a
/// result that is not the root or inside it. The place need not exist (a folder or file to be created).
[[nodiscard]] std::expected<std::filesystem::path, SharedPathError> resolve_shared_path(
    const std::filesystem::path& root, std::string_view path);

}  // namespace vellumtide::core::storage
