#pragma once
// What the shelf panel shows, for the phone it works with: that phone, the newest picture and screenshot on
// this PC, the current clip and the most recent received files, as one compact JSON object the panel parses.

#include "state/app_state.hpp"

#include "vellumtide/protocol/device_id.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vellumtide::desktop::core_host {
class CoreHost;
}

namespace vellumtide::desktop::shelf {

/// The phone the shelf works with.
struct ShelfPhone {
    protocol::DeviceId device;
    /// The name the phone gave itself (no nickname).
    std::string name;
    bool connected = false;
    bool operator==(const ShelfPhone&) const = default;
};

/// The device at `index` (negative counts as 0) when it is connected, else the first connected device, else the
/// one at `index`, else the first; none for an empty list.
[[nodiscard]] std::optional<ShelfPhone> pick_shelf_phone(const std::vector<state::DeviceEntry>& devices, int index);
/// `pick_shelf_phone` over the host's devices; none without a host.
[[nodiscard]] std::optional<ShelfPhone> shelf_phone(core_host::CoreHost* host, int index);

/// The recent-files list: at most this many items.
inline constexpr std::size_t max_recent_files = 5;

/// Appends the file at `path` to `files` as {deviceName, name, path, size}, unless the list is full, nothing
/// regular is there (a folder or a symbolic link is skipped), or its lower-cased path text is in `seen`.
void add_recent_file(std::set<std::string>& seen, nlohmann::json& files, const std::filesystem::path& path,
                     const std::string& device_name);

/// What the builder reads besides the core host.
struct ShelfSources {
    /// None: no phone, no transfers, no node.
    core_host::CoreHost* host = nullptr;
    /// Where received files land.
    std::filesystem::path received_dir;
    /// The PC clipboard's text; none when it holds no text (or the read failed).
    std::function<std::optional<std::string>()> pc_clipboard_text;
};

/// The shelf's JSON for the phone `shelf_phone(index)` picks: keys in ascending order, no spaces.
[[nodiscard]] std::string shelf_items_json(int index, const ShelfSources& sources);

/// The comparison time of a media date: milliseconds above 9 999 999 999, else seconds made milliseconds
/// (an overflow gives the smallest value).
[[nodiscard]] std::int64_t media_time_ms(std::int64_t date);

}  // namespace vellumtide::desktop::shelf
