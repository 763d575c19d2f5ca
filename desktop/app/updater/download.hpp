#pragma once
// Getting a verified installer onto the disk: the shared updates folder, the SHA-256 of a file, the resumable
// download (ranges, retries that start over only when the server ignores the range, a size limit) and the
// fetch that reuses a verified installer, resumes a part file and never keeps a file that failed its checksum
// under the installer's name.

#include "updater/feed.hpp"
#include "updater/http.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include <sys/types.h>

namespace vellumtide::desktop::updater {

/// Why a verified installer was not obtained.
struct DownloadError {
    enum class Kind {
        /// The download failed after its retries; `text` is the message of `download`'s error.
        Network,
        /// The file's SHA-256 is not the one the signed feed names; nothing is kept.
        Checksum,
        /// A file or folder of the updates folder could not be written or read.
        Disk,
    };
    Kind kind = Kind::Network;
    std::string text;
    /// "network: <text>", "checksum mismatch" or "disk: <text>".
    [[nodiscard]] std::string display() const;
};

/// (bytes done, total bytes or 0 while unknown).
using DownloadProgress = std::function<void(std::uint64_t, std::uint64_t)>;
/// How the download waits between attempts; tests pass one that does not sleep.
using Sleep = std::function<void(std::chrono::seconds)>;

inline constexpr std::uint64_t download_limit = 419'430'400;

/// The shared updates folder: "$ProgramData/Vellumtide/updates" when that variable is an absolute path; in a
/// service run for another user (`asking_user`: the one who connected to the task, or the one the elevation
/// tool ran it for) ".cache/vellumtide/updates" in that user's home folder; else ".cache/vellumtide/updates" in
/// this user's home folder, whatever `XDG_CACHE_HOME` says, so that both name one folder. Nothing is created.
[[nodiscard]] std::filesystem::path updates_dir(std::optional<uid_t> asking_user = std::nullopt);
/// The file's SHA-256 as 64 lower-case hexadecimal digits, read in chunks.
[[nodiscard]] std::expected<std::string, std::error_code> file_sha256(const std::filesystem::path& path);

/// Downloads `url` into `target`, resuming from the file's length; retries what `http::is_retryable` allows
/// until more than 5 attempts in a row add nothing, waiting 1, 2, 5, 10, 20 seconds. Progress at most every
/// 200 ms. The whole of it, retries and waits included, ends within `timeouts.whole` with a refused error "the
/// download didn't end within <seconds> s", and an attempt that brings less than `timeouts.min_rate_bytes` in
/// any `timeouts.rate_window` ends it with a refused error "the download was too slow: less than <KiB> KiB in
/// <seconds> s". The checksum is the caller's business. The client's error of the
/// last attempt, a disk error "write: " when the file can't be written, or a network error when the body ended
/// before its announced length.
[[nodiscard]] UpdateResult<void> download(std::string_view url, const std::filesystem::path& target,
                                          const DownloadProgress& progress, const http::Timeouts& timeouts = {},
                                          const Sleep& sleep = {});

/// A verified copy of `update`'s installer in `folder` (created when missing): reused when one is there with the
/// right checksum, else downloaded into "<file>.part" (resumed), checked and renamed. Other installers and part
/// files in the folder are deleted. Blocking.
[[nodiscard]] std::expected<std::filesystem::path, DownloadError> fetch_installer(
    const AvailableUpdate& update, const std::filesystem::path& folder, const DownloadProgress& progress,
    const http::Timeouts& timeouts = {}, const Sleep& sleep = {});

}  // namespace vellumtide::desktop::updater
