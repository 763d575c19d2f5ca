#pragma once
// The file-system side of transfers: the receive folder, finalising received part files into it under
// free names, the downloaded mark, free space, BLAKE3 of files and part files, and the clean-up of stale
// staging. Everything here blocks: the transfer code runs it on the blocking pool.

#include "vellumtide/core/transfer/messages.hpp"
#include "vellumtide/crypto/blake3.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

struct stat;

namespace vellumtide::core::transfer {

/// I/O failures are the system's error codes; `message()` gives the kind's description.
using IoError = std::error_code;

/// Our own i/o error kinds, beside the system's.
enum class TransferIoErrc {
    ShortFile = 1,   // a part file holds fewer bytes than asked for
    FileShrank = 2,  // a file ended before the size its metadata gave when hashing began
};
[[nodiscard]] std::error_code make_error_code(TransferIoErrc errc);

/// The attribute that carries the downloaded mark where the file system supports user attributes.
inline constexpr const char* zone_attribute = "user.Zone.Identifier";
/// The mark's 26 bytes: zone 3, the Internet zone.
inline constexpr std::string_view zone_mark = "[ZoneTransfer]\r\nZoneId=3\r\n";

/// The folder "Vellumtide" in the user's download folder as the XDG user-dirs name it; `getenv` reads the
/// environment (HOME, XDG_CONFIG_HOME). None when no download folder can be had.
[[nodiscard]] std::optional<std::filesystem::path> download_receive_folder(
    const std::function<const char*(const char*)>& getenv);
/// `download_receive_folder` of the process environment, else `data_dir`/received/Vellumtide.
[[nodiscard]] std::filesystem::path default_receive_folder(const std::filesystem::path& data_dir);

/// Moves a file without ever replacing one at `to`: a rename that refuses to replace, else (across file
/// systems) a copy into a hidden file beside `to` (`move_copy_prefix`), flushed and then renamed to `to` the
/// same way, and only then the source deleted: a failure or a kill never leaves part of the file under `to`.
/// `file_exists` when `to` is taken.
[[nodiscard]] std::expected<void, IoError> move_file(const std::filesystem::path& from, const std::filesystem::path& to);
/// How the hidden copy of a move across file systems is named: this prefix, the copying process's id, '-' and
/// six random characters. Its last character, U+2068 (a bidirectional isolate), is one no received name keeps
/// (`sanitize_file_name`), so nothing a peer named is ever taken for such a copy; unlike a colon, which names a
/// file's second stream there, Windows takes it in a file name.
inline constexpr std::string_view move_copy_prefix = ".vellumtide-move\u2068";
/// The prefix such copies had before, still swept.
inline constexpr std::string_view colon_move_copy_prefix = ".vellumtide-move:";
/// Removes from `folder` itself the hidden copies that moves of a process no longer running left behind (a
/// kill mid-copy); how many went.
[[nodiscard]] std::size_t sweep_move_copies(const std::filesystem::path& folder);
/// Moves `from` into `folder` under the first free name for `name` (`unique_path`), taking the next free one
/// whenever the one chosen was taken before the move (bounded: then `file_exists`); the name it took.
[[nodiscard]] std::expected<std::filesystem::path, IoError> move_to_free_name(const std::filesystem::path& from,
                                                                              const std::filesystem::path& folder,
                                                                              std::string_view name);
/// Creates a new folder in `parent` under the first free name for `name`, as `move_to_free_name` does for a
/// file: a folder that appeared under the chosen name in between is passed over, never merged into.
[[nodiscard]] std::expected<std::filesystem::path, IoError> create_new_folder(const std::filesystem::path& parent,
                                                                              std::string_view name);
/// A finished part file's bytes on the disk (not followed if it is a link): before it takes a name that lets
/// the sender forget them, or a power cut could leave it empty under that name.
[[nodiscard]] std::expected<void, IoError> flush_part(const std::filesystem::path& part);
/// Makes the new names of files placed under `receive_folder` durable: each folder from a file's own up to the
/// receive folder, and the folder that holds the receive folder, once each. Failures are not reported: the
/// files are whole either way.
void flush_folders(const std::filesystem::path& receive_folder, std::span<const std::filesystem::path> placed);
/// Writes the downloaded mark as a user attribute; where that is not supported nothing is written (logged
/// at debug level), never a visible extra file.
void write_zone_identifier(const std::filesystem::path& path);
/// Bytes available to this user on the volume holding `folder`, or that will hold it once created (its
/// nearest existing parent's); none when the system cannot tell.
[[nodiscard]] std::optional<std::uint64_t> free_space(const std::filesystem::path& folder);

/// Moves each finished part file (in offer order) into `receive_folder` under a sanitised, free name; a
/// sent folder always gets a new folder of its own. Each part file is flushed to the disk before its move and
/// the new names' folders after the last, so what is answered saved outlives a power cut. On success the
/// staging folder goes and the saved paths come back: loose files, and at its first file each sent folder's
/// new folder. On failure (a flush included) every move done is undone and the created folders removed, so
/// the part files stay for a later resume. Finalising steps never overlap (one process-wide lock).
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, IoError> finalise_received(
    const std::filesystem::path& receive_folder, std::span<const OfferFile> files,
    std::span<const std::filesystem::path> part_paths, const std::filesystem::path& staging);

/// A BLAKE3 digest as 64 lower-case hexadecimal characters.
[[nodiscard]] std::string digest_hex(const platform::crypto::Blake3Digest& digest);
/// Equal digests, ignoring ASCII case; another length never matches.
[[nodiscard]] bool same_digest(std::string_view a, std::string_view b);

struct FileDigest {
    std::uint64_t size = 0;
    std::string blake3;
};
/// Large files are hashed as 256 KiB subtrees of the BLAKE3 tree on several threads: the same digest, at
/// the speed of the disk rather than of one core. A segment is read into a buffer that stays in the core's
/// own cache while it is hashed.
inline constexpr std::size_t hash_segment_bytes = 256 * 1024;
inline constexpr unsigned max_hash_threads = 8;
/// Segments each thread is given at least (a mebibyte, what pays for starting it): a smaller file is hashed
/// on fewer threads, up to two mebibytes on the caller's alone.
inline constexpr std::uint64_t hash_segments_per_thread = 4;
/// Segments hashed before their subtrees are appended in order (1 GiB of the file, 192 KiB of subtrees): the
/// hash keeps that much whatever the file's size.
inline constexpr std::uint64_t hash_window_segments = 4096;
/// The threads `hash_file` uses: the processors this process may run on, at most `max_hash_threads`.
[[nodiscard]] unsigned hash_threads();
/// The size (from metadata) and BLAKE3 of exactly that many bytes of an open file, read with positioned
/// reads (the descriptor's offset is untouched); `FileShrank` when the file ends first.
[[nodiscard]] std::expected<FileDigest, IoError> hash_file(int fd);
/// The BLAKE3 state over the first `size` bytes of `fd`, on up to `threads` threads (the caller's among
/// them); it may be finalised or fed on. `FileShrank` when the file ends first.
[[nodiscard]] std::expected<platform::crypto::Blake3Hasher, IoError> hash_state(int fd, std::uint64_t size,
                                                                                unsigned threads);
/// `hash_state` finalised as hex.
[[nodiscard]] std::expected<std::string, IoError> hash_file_range(int fd, std::uint64_t size, unsigned threads);
/// `hash_file`, taking the digest remembered for the same file when its identity (device, inode, size,
/// modification and change times) is what it was when it was hashed; remembers what it computes. A queued
/// send hashed while it waited is then not hashed again on the way out.
[[nodiscard]] std::expected<FileDigest, IoError> hash_file_remembered(int fd);
/// Hashes the file at `path` ahead of its send and remembers the digest; failures are left to the send.
void prehash_file(const std::filesystem::path& path);
/// Digests kept at most; the oldest go first.
inline constexpr std::size_t remembered_digests = 4096;

/// The BLAKE3 state over the first `n` bytes of `path` (large prefixes on several threads, as `hash_file`);
/// with n = 0 a fresh state without touching the file; `ShortFile` when it holds fewer.
[[nodiscard]] std::expected<platform::crypto::Blake3Hasher, IoError> hash_prefix(const std::filesystem::path& path,
                                                                               std::uint64_t n);
/// `hash_prefix` finalised as hex.
[[nodiscard]] std::expected<std::string, IoError> part_file_digest(const std::filesystem::path& path, std::uint64_t n);

/// A queued file's last-write time in whole milliseconds since 1970 (0 before 1970).
[[nodiscard]] std::int64_t mtime_ms(const struct stat& info);
/// Checks a queued file against the size and time recorded when it was queued: none when it is unchanged,
/// else the failure text "File was deleted before sending: " or "File was modified before sending: " + name.
[[nodiscard]] std::optional<std::string> check_unchanged(const std::filesystem::path& path, std::string_view name,
                                                         std::uint64_t size, std::int64_t mtime_ms);

/// The folder "incoming" inside the data folder, where received files go.
[[nodiscard]] std::filesystem::path incoming_dir(const std::filesystem::path& data_dir);

inline constexpr std::chrono::seconds stale_after{3600};
/// Removes stale staging under `incoming` (transfer folders per device, the storage service's files, stray
/// folders); plain files directly in a device's folder or in `incoming` stay. Failures are ignored.
void clean_incoming(const std::filesystem::path& incoming,
                    std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());
/// Removes `staging` with everything in it, then its parent when that is left empty; failures ignored.
void remove_staging_folder(const std::filesystem::path& staging);
/// Removes `staging` when it is empty, then its parent when that is left empty; failures ignored.
void remove_empty_staging_folder(const std::filesystem::path& staging);

}  // namespace vellumtide::core::transfer

template <>
struct std::is_error_code_enum<vellumtide::core::transfer::TransferIoErrc> : std::true_type {};
