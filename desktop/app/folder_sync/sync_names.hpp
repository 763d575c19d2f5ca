#pragma once
// The pieces of folder sync that touch neither the network nor a thread: tidying a phone folder, phone path
// joins, conflict-copy names, the names sync never handles, the PC folder's listing and the plan of one rule's
// pass from the two listings and what both sides last agreed on.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop::folder_sync {

/// One file of a listing: its path below the rule's folder ("a/b.txt"), size and last change in ms since 1970;
/// on the PC side also the file's inode and device, which tell a file replaced by another of the same size and
/// time (0 on the phone side).
struct SyncEntry {
    std::string path;
    std::uint64_t size = 0;
    std::int64_t modified_ms = 0;
    std::uint64_t inode = 0;
    std::uint64_t device = 0;
    bool operator==(const SyncEntry&) const = default;
};

/// What a file was when both sides last agreed on it, with the BLAKE3 of its content when that was read.
struct Agreed {
    std::uint64_t size = 0;
    std::int64_t modified_ms = 0;
    std::optional<std::array<std::uint8_t, 32>> hash = std::nullopt;
    bool operator==(const Agreed&) const = default;
};
using LastSynced = std::map<std::string, Agreed>;

/// Folders below a rule's folder are followed this deep (the rule's folder is depth 0).
inline constexpr int max_depth = 3;
/// Two modified times this close count as the same.
inline constexpr std::int64_t time_tolerance_ms = 2000;
/// The mode that copies only from the phone; every other text syncs both ways.
inline constexpr std::string_view one_way_mode = "one_way_phone_to_pc";
/// What a download in progress is called beside its target.
inline constexpr std::string_view part_suffix = ".vellumtide.part";

/// The folder tidied: parts split at '/' and '\\', trimmed, "" and "." dropped; none when a part is ".." or
/// nothing is left.
[[nodiscard]] std::optional<std::string> normalize_phone_folder(std::string_view typed);
/// `relative` below `base` on the phone (the base's slashes at either end dropped).
[[nodiscard]] std::string join_phone_path(std::string_view base, std::string_view relative);
/// The name the PC's version of `relative` keeps when both sides changed it: " (conflict-<date>-<label>)"
/// before the extension, the label the first 32 of the PC name's ASCII letters, digits, '-' and '_' ("PC"
/// when none).
[[nodiscard]] std::string conflict_name(std::string_view relative, std::string_view date8, std::string_view pc_name);
/// Hidden names, downloads in progress and conflict copies: sync never lists them.
[[nodiscard]] bool never_synced(std::string_view name);
/// A name this PC can hold as a file on every system it runs on (nothing Windows forbids).
[[nodiscard]] bool portable_name(std::string_view name);
/// The temporary file a download to `target` is written to first: ".<name>.vellumtide.part" beside it.
[[nodiscard]] std::filesystem::path part_path(const std::filesystem::path& target);

/// The PC side of a rule: its files, sorted by path, the folders that could not be read ("" for the rule's
/// folder itself) and the symbolic links found (files and folders alike), so a pass never writes over files it
/// could not see, nor through a link to somewhere outside the folder.
struct PcListing {
    std::vector<SyncEntry> files;
    std::set<std::string> unreadable;
    std::set<std::string> linked;
};
/// Lists `root` to `max_depth`, never following a link below it; names sync never handles are left out.
[[nodiscard]] PcListing list_pc_folder(const std::filesystem::path& root);

struct SyncAction {
    enum class Kind { Download, Upload, Conflict };
    Kind kind;
    std::string path;
    /// The conflict copy's path below the PC folder (Conflict only).
    std::string conflict_path;
    bool operator==(const SyncAction&) const = default;
};

/// Whether `path` is, or lies below, one of `places` ("" covers everything).
[[nodiscard]] bool covered_by(const std::set<std::string>& places, std::string_view path);
/// Same size, and times within the tolerance.
[[nodiscard]] bool agree(std::uint64_t size_a, std::int64_t time_a, std::uint64_t size_b, std::int64_t time_b);

/// The steps of one rule's pass, in order. A download never goes over a path inside a PC folder that could
/// not be read, nor to a link or below one; nothing goes to the phone, nor becomes a conflict, below a phone
/// folder that could not be listed (`unlisted`: its files are unknown, not missing). Nothing is ever deleted
/// on either side.
[[nodiscard]] std::vector<SyncAction> plan(std::string_view mode, const std::vector<SyncEntry>& phone,
                                           const std::set<std::string>& unlisted, const PcListing& pc,
                                           const LastSynced& last, std::string_view date8, std::string_view pc_name);
/// Pairs already equal on both sides (same size, times within the tolerance), recorded with the phone's values
/// (a record of exactly those values is kept as it is, digest and all); the paths whose record changed.
[[nodiscard]] std::vector<std::string> record_equal(const std::vector<SyncEntry>& phone,
                                                    const std::vector<SyncEntry>& pc, LastSynced& last);

/// The UTC date of `unix_ms` as eight digits (yyyymmdd).
[[nodiscard]] std::string date_stamp(std::int64_t unix_ms);
/// This PC's host name, or "PC" when it cannot be read.
[[nodiscard]] std::string pc_name();

}  // namespace vellumtide::desktop::folder_sync
