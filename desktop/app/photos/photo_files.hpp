#pragma once
// A phone photo as a file on this PC. The phone sends photos as ordinary incoming transfers; the registry
// remembers, per transfer, what the page wants done with the files once they are here (keep, open, copy, put
// in the cache for the viewer, move into a folder), keeps those transfers quiet and runs the action when the
// transfer ends, also when it ended before the phone's reply named it. The file-name helpers make a phone's
// names safe to write and pick free names in a folder.

#include "vellumtide/protocol/device_id.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

namespace vellumtide::desktop::photos {

/// The last component of a phone's file name, without characters a file system refuses, no reserved device
/// name, at most 120 characters, never empty, always with an extension (`default_extension` when it has none).
[[nodiscard]] std::string safe_file_name(std::string_view name, std::string_view default_extension);
/// The folder joined with `name`, or with "stem (n).ext" for the first n from 2 that names nothing yet; after
/// 9,999 a name made of the time. Reads the file system only.
[[nodiscard]] std::filesystem::path unique_file_path(const std::filesystem::path& folder, std::string_view name);
/// Renames, or copies and then deletes the source (another file system); replaces the destination. The same
/// path twice does nothing. The copy's system error when neither works.
[[nodiscard]] std::expected<void, std::error_code> move_file(const std::filesystem::path& from,
                                                             const std::filesystem::path& to);
/// The folder as the page names it: below `home` when inside it, else whole.
[[nodiscard]] std::string display_folder(const std::filesystem::path& folder, const std::filesystem::path& home);
/// The extension of a received file's name kept for its cache file: after the last dot unless that dot starts
/// the name; "jpg" otherwise.
[[nodiscard]] std::string kept_extension(const std::filesystem::path& file);

namespace action {
struct Keep {
    bool operator==(const Keep&) const = default;
};
struct Open {
    std::optional<std::string> item;
    bool operator==(const Open&) const = default;
};
struct Copy {
    bool announce = false;
    std::optional<std::string> item;
    bool operator==(const Copy&) const = default;
};
struct Cache {
    protocol::DeviceId device;
    std::string item;
    bool operator==(const Cache&) const = default;
};
struct SaveTo {
    std::optional<std::filesystem::path> folder;
    std::vector<std::string> ids;
    /// The phone asked: its transfer's timeline row is the one that follows the files.
    protocol::DeviceId device{};
    bool operator==(const SaveTo&) const = default;
};
}  // namespace action

using PhotoFileAction = std::variant<action::Keep, action::Open, action::Copy, action::Cache, action::SaveTo>;

/// What to do once a photo transfer is here, by transfer id. Quiet transfers show no received-file notice;
/// hidden ones (copies and cache fills) stay out of the transfer list. Any thread; each call locks briefly.
class PhotoTransfers {
public:
    /// How long a quiet mark and a completed transfer's files wait, and how long a hidden mark lasts (ms).
    static constexpr std::int64_t quiet_ms = 60'000;
    static constexpr std::int64_t hidden_ms = 21'600'000;
    /// The most transfers remembered of each kind: a phone that sends without end drops the oldest.
    static constexpr std::size_t max_entries = 512;

    struct Run {
        PhotoFileAction action;
        std::vector<std::filesystem::path> files;
    };

    /// Registers the action; the action with the files to run now when the transfer already completed.
    [[nodiscard]] std::optional<Run> expect(const std::string& transfer, PhotoFileAction action, std::int64_t now_ms);
    /// The transfer completed: the action waiting for it, with its files; none (the files kept a minute for a
    /// registration still to come) when nothing waited.
    [[nodiscard]] std::optional<Run> completed(const std::string& transfer, std::vector<std::filesystem::path> files,
                                               std::int64_t now_ms);
    /// The transfer failed or was cancelled: whether an action was dropped.
    bool dropped(const std::string& transfer);
    /// The page gave the transfer up (cancelled, or the phone never began): nothing waits for it any more, and
    /// it stays quiet; should it still come, `take_abandoned` says so once, for it to be cancelled.
    void abandon(const std::string& transfer, std::int64_t now_ms);
    [[nodiscard]] bool take_abandoned(const std::string& transfer);
    [[nodiscard]] bool is_quiet(const std::string& transfer) const;
    [[nodiscard]] bool is_hidden(const std::string& transfer) const;

private:
    void expire(std::int64_t now_ms);

    mutable std::mutex m_mutex;
    std::map<std::string, PhotoFileAction> m_pending;
    std::map<std::string, std::int64_t> m_quiet;
    std::map<std::string, std::int64_t> m_hidden;
    std::map<std::string, std::int64_t> m_abandoned;
    std::map<std::string, std::pair<std::int64_t, std::vector<std::filesystem::path>>> m_arrived;
};

}  // namespace vellumtide::desktop::photos
