#pragma once
// The files the program keeps for itself in its data folder. Each is read only when it is a regular file (links
// followed) no larger than its own bound, so a pipe, a device or a folder in its place, or a file grown without
// end, cannot stall or exhaust a start; what cannot be used is set aside under the file's suffix with a warning,
// so the next save starts afresh while the old bytes stay for the user. Everything made here is private.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace vellumtide::platform::files {

/// One kind of file the program reads back: its size bound and the suffix its unusable copies get.
struct FileKind {
    std::uint64_t max_bytes = 0;
    /// Appended to the file's name for the set-aside copy: "deck.json" + ".bad".
    std::string_view aside_suffix = ".bad";
    /// A file whose loss costs the user more than a fresh start (a key): refused, but never moved.
    bool keep_in_place = false;
};

struct ReadError {
    enum class Kind {
        /// No file by that name: a first start.
        Missing,
        /// A pipe, device, socket or folder (after following links).
        NotRegular,
        /// Larger than the kind's bound.
        TooLarge,
        /// The system refused the open or a read.
        Unreadable,
    };
    Kind kind = Kind::Unreadable;
    std::string message;
};

/// The whole content of the regular file at `path` when it holds at most `max_bytes`. Opened without blocking,
/// so a pipe in its place is refused rather than waited on; links are followed.
[[nodiscard]] std::expected<std::string, ReadError> read_regular(const std::filesystem::path& path,
                                                                 std::uint64_t max_bytes);

/// `read_regular` for a file the program reads back. A refused file (not regular, too large) is set aside as
/// `set_aside` does; an unreadable one is logged and left. None for each of these and for a missing file.
[[nodiscard]] std::optional<std::string> read_kept(const std::filesystem::path& path, const FileKind& kind);

/// Moves the unusable file at `path` to its name with `kind.aside_suffix` (replacing an earlier copy) and logs a
/// warning "set aside a file that can't be used" naming the file, `reason` and the copy; a file kept in place is
/// only logged ("refused a file that can't be used").
void set_aside(const std::filesystem::path& path, const FileKind& kind, std::string_view reason);

/// Makes the folder and any missing parents readable by the owner alone (0700), and tightens the folder itself
/// to 0700 when it already existed.
[[nodiscard]] std::error_code make_private_folder(const std::filesystem::path& folder);

/// Opens `path` for writing, created readable by the owner alone (0600) and tightened to that when it already
/// existed; `flags` are added to O_WRONLY | O_CREAT | O_CLOEXEC. The descriptor, or the error.
[[nodiscard]] std::expected<int, std::error_code> open_private(const std::filesystem::path& path, int flags);

/// The mode a file of this user gets when nothing asks for another: 0666 without the process's umask. Read from
/// /proc/self/status, which leaves the umask alone (umask(2) would change it under other threads); 0644 when it
/// cannot be read. For files handed over to the user (received into their folders), not the program's own.
[[nodiscard]] mode_t usual_file_mode();

/// Writes `bytes` to `path` through "<path>.tmp" (0600, flushed) and a rename, so a reader never sees half a file.
[[nodiscard]] std::expected<void, std::error_code> write_private(const std::filesystem::path& path,
                                                                 std::string_view bytes);
/// `write_private` of raw bytes.
[[nodiscard]] std::expected<void, std::error_code> write_private(const std::filesystem::path& path,
                                                                 std::span<const std::uint8_t> bytes);

}  // namespace vellumtide::platform::files
