#pragma once
// What the photo backup remembers of a phone (its settings and which items it copied), the per-phone state file
// that keeps it, and the small rules the backup files by: the default folder, the room a drive must keep, the
// year and month folder of a photo, and what a phone's backup is doing.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vellumtide::desktop::photo_backup {

/// One item on its way to this PC, by the transfer that carries it.
struct Pending {
    std::string id;
    std::string name;
    /// As the phone listed it; 0 when it gave none.
    std::uint64_t size = 0;
    /// When it was taken, ms since 1970 UTC.
    std::int64_t date = 0;
    bool operator==(const Pending&) const = default;
};

struct DeviceBackup {
    bool enabled = false;
    /// None: the phone's default folder.
    std::optional<std::filesystem::path> folder;
    bool videos = false;
    /// Item id → the size of the copied file. Only grows: an item in it is never copied again.
    std::unordered_map<std::string, std::uint64_t> done;
    /// Transfer id → the one item it carries.
    std::map<std::string, Pending> pending;
    /// When the last listing that read the phone's list to its end finished (ms since 1970 UTC); 0 never.
    std::int64_t full_scan_ms = 0;
    bool operator==(const DeviceBackup&) const = default;
};

/// Why a record could not be written. One kind: JSON text refuses only a path that is not UTF-8; a kind still,
/// so that the saver never has to read the words.
struct RecordError {
    enum class Kind {
        Unrepresentable,  // the backup folder's path is not valid UTF-8
    };
    Kind kind = Kind::Unrepresentable;
    std::string message;
    bool operator==(const RecordError&) const = default;
};

/// The record as its file holds it: compact JSON, keys in a fixed order. `Unrepresentable`, "the backup
/// folder's path is not valid Unicode", for a folder path that is not valid UTF-8.
[[nodiscard]] std::expected<std::string, RecordError> encode_record(const DeviceBackup& record);
/// A state file's record; none when the file breaks any reading rule (a key twice, a wrong type, a negative or
/// fractional number, a byte-order mark, text after the object), which makes the whole file ignored.
[[nodiscard]] std::optional<DeviceBackup> decode_record(std::string_view text);

/// "photo-backup" in the data folder.
[[nodiscard]] std::filesystem::path state_folder(const std::filesystem::path& data_dir);

/// What a phone's backup is doing; in memory only.
struct BackupStatus {
    enum class Kind : std::uint8_t { UpToDate, Waiting, Scanning, Copying, Failed };
    Kind kind = Kind::UpToDate;
    /// Items still to copy, for `Copying`.
    std::uint64_t left = 0;
    /// The user's message, for `Failed`.
    std::string text;
    [[nodiscard]] static BackupStatus copying(std::uint64_t left) { return {Kind::Copying, left, {}}; }
    [[nodiscard]] static BackupStatus failed(std::string text) { return {Kind::Failed, 0, std::move(text)}; }
    [[nodiscard]] static BackupStatus of(Kind kind) { return {kind, 0, {}}; }
    bool operator==(const BackupStatus&) const = default;
};

/// A phone's name as a folder name: control characters and < > : " / \ | ? * become "_", white space is trimmed
/// from both ends, dots and spaces from the end; "Phone" when nothing is left.
[[nodiscard]] std::string safe_folder_name(std::string_view name);
/// `pictures` (the user's Pictures folder; none: the home's "Pictures", else ".") / "Vellumtide" / the name.
[[nodiscard]] std::filesystem::path default_folder(std::string_view name,
                                                   const std::optional<std::filesystem::path>& pictures);

/// Room kept free on a backup drive besides the item itself.
inline constexpr std::uint64_t kept_free = 536'870'912;
/// Whether `free_bytes` holds `needed` plus the kept room (saturating); an unknown free size counts as room.
[[nodiscard]] bool room_for(std::optional<std::uint64_t> free_bytes, std::uint64_t needed);
/// The bytes free to this user on the folder's file system; none when it can't be told.
[[nodiscard]] std::optional<std::uint64_t> free_bytes(const std::filesystem::path& folder);

/// The year ("2024") and month ("03") folders of a photo taken at `date_ms` in the PC's time zone; a date below
/// 1 counts as 1970-01-01 00:00 UTC.
[[nodiscard]] std::filesystem::path date_folder(std::int64_t date_ms);

}  // namespace vellumtide::desktop::photo_backup
