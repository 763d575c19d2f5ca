#pragma once
// Saving a whole file so that a reader, a crash or a full disk never leaves half of it: the bytes go to a
// temporary file in the same folder, are flushed, and the temporary file is renamed over the target; the
// folder is flushed after, so the rename outlives a power cut. The one way this program replaces a file.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace vellumtide::platform::files {

/// Owns a file descriptor: closes it when it goes out of scope. Moves, never copies.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd();

    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] explicit operator bool() const { return m_fd >= 0; }
    /// Closes now; the result of close(2) (0 when nothing was open).
    int close();
    /// Gives the descriptor up without closing it.
    [[nodiscard]] int release();

private:
    int m_fd = -1;
};

/// The step of a save that failed, so each caller words its own message.
enum class SaveStep : std::uint8_t {
    Create,  ///< the temporary file could not be made
    Write,   ///< writing it failed or made no progress
    Flush,   ///< fsync or close of it failed
    Rename,  ///< it could not replace the target
};

struct SaveError {
    SaveStep step;
    /// The file the step was on: the temporary file, or the target for `Rename`.
    std::filesystem::path path;
    std::error_code error;
};

/// "can't create|write|flush|replace <path>: <reason>", as the program's messages word it.
[[nodiscard]] std::string describe(const SaveError& error);

struct SaveOptions {
    SaveOptions() = default;
    explicit SaveOptions(mode_t file_mode, std::filesystem::path temporary_file = {})
        : mode(file_mode), temporary(std::move(temporary_file)) {}

    /// The mode of the saved file (umask applied, as any newly created file).
    mode_t mode = 0600;
    /// The temporary file; empty: "<target>.tmp". Always in the target's folder, so the rename stays on one
    /// file system.
    std::filesystem::path temporary;
    /// Keeps the mode of a target that exists already instead of `mode`.
    bool keep_mode = false;
};

/// Replaces `path` with `bytes` as described above. Links are not followed for the temporary file; a
/// temporary file left by an earlier crash is replaced. On failure the temporary file is removed and the
/// target keeps its old content.
[[nodiscard]] std::expected<void, SaveError> save_atomically(const std::filesystem::path& path,
                                                              std::string_view bytes, const SaveOptions& options = {});
[[nodiscard]] std::expected<void, SaveError> save_atomically(const std::filesystem::path& path,
                                                              std::span<const std::uint8_t> bytes,
                                                              const SaveOptions& options = {});

/// Puts a file written whole beside `path` (a download, a copy) in its place: it is flushed, renamed over
/// `path`, and the folder is flushed after, as `save_atomically` does for bytes in memory. Both must be on one
/// file system. On failure `written` stays where it is, for the caller to keep or remove.
[[nodiscard]] std::expected<void, SaveError> put_in_place(const std::filesystem::path& written,
                                                           const std::filesystem::path& path);

}  // namespace vellumtide::platform::files
