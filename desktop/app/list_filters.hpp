#pragma once
// Small rules that several desktop features share: JSON pieces of the notification list, entries picked out
// of lists, pixel conversion and the update download's status text. Pure functions: they never change their
// inputs and keep the input order.

#include "vellumtide/protocol/device_id.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumtide::desktop {

namespace notifications {

/// A reply typed to a notification, and whether it is still being sent.
struct Reply {
    std::string text;
    bool pending = false;
};
/// A segment or point of a live progress bar; the colour is 24-bit RGB in a wider integer.
struct LiveSegment {
    std::optional<std::uint32_t> colour;
    std::uint32_t length = 0;
};
struct LivePoint {
    std::optional<std::uint32_t> colour;
    std::uint32_t position = 0;
};
/// The fields of a notification list row these rules read.
struct Row {
    protocol::DeviceId device;
    std::string app;
    bool ongoing = false;
    bool operator==(const Row&) const = default;
};
enum class AppRule { Show = 0, Quiet = 1, Hidden = 2 };

/// "#" and six upper-case hexadecimal digits of the low 24 bits; the empty text without a colour.
[[nodiscard]] std::string colour_text(std::optional<std::uint32_t> colour);
/// [{"text", "pending"}, ...]
[[nodiscard]] nlohmann::json replies_json(std::span<const Reply> replies);
/// [{"length", "color"}, ...]
[[nodiscard]] nlohmann::json live_segments_json(std::span<const LiveSegment> segments);
/// [{"position", "color"}, ...]
[[nodiscard]] nlohmann::json live_points_json(std::span<const LivePoint> points);
/// The rows of `device` that are not ongoing and whose app is not hidden (an app without a rule is shown).
[[nodiscard]] std::vector<Row> dismissable_of_device(std::span<const Row> rows, const protocol::DeviceId& device,
                                                     const std::map<std::string, AppRule>& rules);
/// The keys of `map` that `seen` does not hold.
template <typename Value>
[[nodiscard]] std::vector<std::string> unseen_keys(const std::map<std::string, Value>& map,
                                                   const std::set<std::string>& seen) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : map)
        if (!seen.contains(key)) keys.push_back(key);
    return keys;
}

}  // namespace notifications

namespace send_to {

struct Device {
    protocol::DeviceId id;
    std::string name;
    bool operator==(const Device&) const = default;
};

/// Devices whose id text starts with `target`, or whose lower-cased name equals it (the caller lower-cases
/// `target`).
[[nodiscard]] std::vector<Device> matching_devices(std::span<const Device> devices, std::string_view target);

}  // namespace send_to

namespace photo_backup {

using Instant = std::chrono::steady_clock::time_point;
/// A download is given up after this long without news.
inline constexpr std::chrono::seconds stall_limit{1800};

/// The ids of `in_flight` not in `leave_out` whose recorded instant (or `fallback` without one) lies more
/// than 30 minutes before `now`; an instant after `now` counts as no time passed.
template <typename Entry>
[[nodiscard]] std::vector<std::string> stalled_downloads(const std::map<std::string, Entry>& in_flight,
                                                         const std::set<std::string>& leave_out,
                                                         const std::map<std::string, Instant>& recorded,
                                                         Instant fallback, Instant now) {
    std::vector<std::string> ids;
    for (const auto& [id, entry] : in_flight) {
        if (leave_out.contains(id)) continue;
        const auto it = recorded.find(id);
        const Instant since = it == recorded.end() ? fallback : it->second;
        const auto passed = since > now ? Instant::duration::zero() : now - since;
        if (passed > stall_limit) ids.push_back(id);
    }
    return ids;
}

}  // namespace photo_backup

namespace messages {

struct ChatMessage {
    std::string id;
    std::optional<std::string> status;
    bool operator==(const ChatMessage&) const = default;
};

/// Messages written here that did not send: an id starting with "local:" and the status "failed".
[[nodiscard]] std::vector<ChatMessage> failed_local_messages(std::span<const ChatMessage> messages);

}  // namespace messages

namespace browser {

/// The windows whose process name (first of each pair) is one of `names`; none for an empty name list.
template <typename Window>
[[nodiscard]] std::vector<std::pair<std::string, Window>> windows_of_processes(
    std::span<const std::pair<std::string, Window>> windows, std::span<const std::string> names) {
    std::vector<std::pair<std::string, Window>> out;
    for (const auto& w : windows)
        for (const auto& name : names)
            if (w.first == name) {
                out.push_back(w);
                break;
            }
    return out;
}

}  // namespace browser

namespace app_state {

/// The entries whose `device` equals `device`.
template <typename Entry>
[[nodiscard]] std::vector<Entry> entries_of_device(std::span<const Entry> entries, const protocol::DeviceId& device) {
    std::vector<Entry> out;
    for (const auto& e : entries)
        if (e.device == device) out.push_back(e);
    return out;
}

}  // namespace app_state

namespace image {

/// Pixels given as B, G, R, A to R, G, B; a trailing partial pixel is ignored.
[[nodiscard]] std::vector<std::uint8_t> rgb_triples(std::span<const std::uint8_t> bgra);

}  // namespace image

namespace updater {

struct DownloadReport {
    std::string text;
    double progress = 0;  // received / total capped at 1, or -1 without a total
};

/// The status of an update download: with a total, the template "Downloading the update · %1 of %2" (context
/// "App") with both sizes in megabytes to one decimal and " MB"; without one (0), "Downloading the update…".
/// `tr` looks a template up (context, text).
[[nodiscard]] DownloadReport download_report(std::uint64_t received, std::uint64_t total,
                                             const std::function<std::string(std::string_view, std::string_view)>& tr);

}  // namespace updater

}  // namespace vellumtide::desktop
