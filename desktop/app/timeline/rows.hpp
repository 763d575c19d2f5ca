#pragma once
// The timeline's rows as the page and the home page's preview show them: one row per stored entry, with the
// words, picture, local path and actions that entry offers on this PC, and the page query the filters make.

#include "vellumtide/core/requests/queries.hpp"
#include "vellumtide/protocol/device_id.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop::timeline {

using core::requests::TimelineItem;

/// Entries read in one page at most; a reload reads several.
inline constexpr std::uint32_t page_rows = 250;
/// Rows a filter change, the first load and `loadMore` ask for.
inline constexpr std::uint32_t first_rows = 100;
/// Rows a change of the timeline reloads at most.
inline constexpr std::uint32_t most_rows = 5000;
/// Entries the home page's preview shows.
inline constexpr std::uint32_t preview_rows = 4;

struct Row {
    TimelineItem item;
    std::string device_name;
    std::string title;
    std::string subtitle;
    std::string thumb_url;
    /// The local file the open, show and copy actions use; empty for links, clips and sessions.
    std::string path;
    std::int64_t prev_timestamp = 0;
    std::int32_t item_count = 1;
    bool can_open = false;
    bool can_show_in_folder = false;
    bool can_copy = false;
    bool can_send_again = false;
    bool operator==(const Row&) const = default;
};

/// The three filters as QML writes them.
struct Filters {
    std::string search;
    std::string kind;
    std::string device;
};

/// The page query of the filters: search trimmed (none when blank), the kind word's kind, the device id parsed
/// (a word or id that does not parse drops that filter).
[[nodiscard]] core::requests::TimelineQuery query_of(const Filters& filters, std::uint32_t offset,
                                                           std::uint32_t limit);
[[nodiscard]] bool unfiltered(const core::requests::TimelineQuery& query);

/// What the rows take from outside the entries: the paired devices' own names and the cached clip previews.
struct RowSources {
    std::map<protocol::DeviceId, std::string> device_names;
    /// The preview of a clipboard-history clip, when one is cached.
    std::function<std::optional<std::string>(const std::string& clip_id)> clip_preview;
};

/// One row per entry, in order; the first row's `prev_timestamp` is `previous` (0 at the top of the list).
[[nodiscard]] std::vector<Row> build_rows(std::span<const TimelineItem> entries, std::int64_t previous,
                                          const RowSources& sources);

/// "512 B", "2 KB", "1.5 MB", "1.0 GB".
[[nodiscard]] std::string size_text(std::uint64_t bytes);
/// "1h 05m", "3m 07s", "42s".
[[nodiscard]] std::string duration_text(std::uint64_t seconds);
/// A whole signed decimal number: an optional sign, digits only, no blanks, no overflow.
[[nodiscard]] std::optional<std::int64_t> parse_entry_id(std::string_view text);
/// The lines of a stored target, trimmed, blank ones left out.
[[nodiscard]] std::vector<std::string> target_paths(std::string_view target);
/// Whether `link` may be opened on this PC: a web link (http or https) or a map link (geo: and more), without
/// white space, at most 4096 bytes.
[[nodiscard]] bool is_web_link(std::string_view link);

/// The home page's preview: a compact JSON array of at most four rows, each {deviceName, id, incoming, kind,
/// subtitle, thumbUrl, timestamp, title}.
[[nodiscard]] std::string preview_json(std::span<const Row> rows);

}  // namespace vellumtide::desktop::timeline
