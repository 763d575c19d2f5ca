#pragma once
// The activity timeline: one entry per thing sent, received or run with a paired device.

#include "vellumtide/protocol/device_id.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::core::store {

enum class TimelineKind { File, Clip, Link, Photo, Recording, Session };

/// "file", "clip", "link", "photo", "recording" or "session".
[[nodiscard]] std::string_view to_string(TimelineKind kind);
/// ASCII-case-insensitive; accepts the kind texts and the words "files", "folder", "clips",
/// "clipboard", "links", "photos", "recordings", "sessions", "mirror" and "webcam".
[[nodiscard]] std::optional<TimelineKind> timeline_kind_for_word(std::string_view word);

struct TimelineEntry {
    std::int64_t id = 0;  // assigned on insert
    TimelineKind kind = TimelineKind::File;
    protocol::DeviceId device_id;
    std::string device_name;
    bool incoming = false;
    std::int64_t timestamp = 0;  // seconds since 1970
    std::string title;
    std::string detail;
    std::string target;
    std::uint64_t size_bytes = 0;
    std::uint64_t duration_secs = 0;
    std::optional<std::string> ref_id;
    /// A session whose end was never recorded: the run that held it ended without closing it (a kill, a
    /// crash, a power cut), and the next start closed it. Its `duration_secs` stays 0.
    bool interrupted = false;
    bool operator==(const TimelineEntry&) const = default;
};

struct TimelineLimits {
    std::uint32_t max_days = 90;        // 0: no age limit
    std::uint32_t max_entries = 5000;   // 0: no count limit
    bool operator==(const TimelineLimits&) const = default;
};

/// Filters of a timeline page; absent means all.
struct TimelineQuery {
    std::optional<TimelineKind> kind;
    std::optional<protocol::DeviceId> device;
    std::uint32_t offset = 0;
    std::uint32_t limit = 100;
};

/// Filters of a searched timeline page. `text` is matched, lower-cased, as a plain substring of the lower-cased
/// title, detail or device name (its percent signs, underscores and backslashes match themselves); `ref_ids`
/// also match by reference.
struct TimelineSearch {
    std::optional<TimelineKind> kind;
    std::optional<protocol::DeviceId> device;
    /// None or empty: no search.
    std::optional<std::string> text;
    /// Only with `text`.
    std::vector<std::string> ref_ids;
    std::uint32_t offset = 0;
    std::uint32_t limit = 100;
};

/// One page of a searched timeline and the number of rows matching the filters, whatever the page.
struct TimelineFound {
    std::vector<TimelineEntry> entries;
    std::uint64_t total = 0;
    bool operator==(const TimelineFound&) const = default;
};

/// The text as the literal part of a LIKE pattern whose escape character is the backslash.
[[nodiscard]] std::string escape_like(std::string_view text);

}  // namespace vellumtide::core::store
