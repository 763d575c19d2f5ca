/*
 * Turns stored timeline entries into display rows, and filter texts into a page query.
 * `build_rows` walks one page in order, settles the device name, then hands the row to the
 * function for its kind, which fills in texts, thumbnail, path and action flags in place. The name
 * has to be set first, because every subtitle starts with a phrase built from it. Nothing is kept
 * between calls: file presence is looked up on disk on each build, so the flags describe that
 * moment. The parsers for ids, targets and links report bad input through their result, as an
 * empty optional, a shorter list or false.
 */
#include "timeline/rows.hpp"

#include "base/i18n.hpp"
#include "qt/appsupport.hpp"

#include "vellumtide/core/clipboard/copied_text.hpp"
#include "vellumtide/encoding/utf8.hpp"

#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace vellumtide::desktop::timeline {
namespace {

namespace fs = std::filesystem;
namespace utf8 = platform::encoding::utf8;
using core::store::TimelineKind;

// The text is looked up first and the arguments filled in afterwards, so the lookup key stays the
// same whatever the device name is.
std::string tr(std::string_view text, std::initializer_list<std::string> args = {}) {
    const std::vector<std::string> filled(args);
    return i18n::fill_args(i18n::tr("Timeline", text), filled);
}

// Changes A to Z alone, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through untouched.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}

// The `error_code` overload reports a failed lookup instead of throwing; a path that cannot be
// examined counts as absent.
bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::path(path), ec) && !ec;
}

/// The extension of the path's last component, lower-cased: after its last full stop, which may not be the
/// component's first character; empty when there is none.
std::string extension_of(std::string_view path) {
    const auto slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "..") return {};
    const auto dot = name.find_last_of('.');
    // A leading full stop marks a hidden name, not an extension: ".profile" gives none, while
    // "/a/scan.tar.GZ" gives "gz".
    if (dot == std::string_view::npos || dot == 0) return {};
    return ascii_lower(name.substr(dot + 1));
}

bool one_of(std::string_view value, std::initializer_list<std::string_view> set) {
    for (auto s : set)
        if (s == value) return true;
    return false;
}

// Full encoding turns characters such as a space or "#" in a file name into percent escapes, so
// that "#" is not read as the start of a fragment.
std::string file_url(const std::string& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded).toStdString();
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        // The separator, a middle dot between spaces, depends on the text so far being non-empty,
        // so an empty first part leaves no stray dot in front.
        if (!out.empty()) out += " \xC2\xB7 ";
        out += p;
    }
    return out;
}

std::string lead_text(TimelineKind kind, bool incoming, const std::string& name) {
    switch (kind) {
    case TimelineKind::File:
    case TimelineKind::Clip: return incoming ? tr("From %1", {name}) : tr("Sent to %1", {name});
    case TimelineKind::Link: return incoming ? tr("Opened from %1", {name}) : tr("Opened on %1", {name});
    case TimelineKind::Photo: return tr("Saved from %1", {name});
    case TimelineKind::Recording: return tr("Recorded on %1", {name});
    case TimelineKind::Session: return tr("With %1", {name});
    }
    return {};
}

// Shared by files, photos and recordings. A target may list several paths; those that still exist
// decide the path, thumbnail and actions, while the count covers all that are listed.
void file_row(Row& row) {
    const auto& e = row.item.entry;
    const auto lines = target_paths(e.target);
    std::vector<std::string> present;
    for (const auto& line : lines)
        if (exists(line)) present.push_back(line);
    // The size is capped before the cast so that it fits 32 bits, and an empty target still counts
    // as one item. Three listed paths with one deleted still give 3.
    row.item_count = std::max<std::int32_t>(1, static_cast<std::int32_t>(std::min<std::size_t>(lines.size(), INT32_MAX)));
    if (!present.empty()) {
        row.path = present.front();
    } else {
        // With no file left, the path still takes the target's first line, but the action flags
        // stay false. A non-empty `path` therefore does not show that the file exists; the flags
        // do.
        std::string_view first(e.target);
        first = first.substr(0, first.find('\n'));
        if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
        row.path = std::string(utf8::trim(first));
    }
    if (!e.title.empty()) row.title = e.title;
    else if (e.kind == TimelineKind::Photo) row.title = "Photo";
    else if (e.kind == TimelineKind::Recording) row.title = tr("Voice recording");
    else row.title = "File";

    std::vector<std::string> parts{lead_text(e.kind, e.incoming, row.device_name)};
    if (e.size_bytes != 0) parts.push_back(size_text(e.size_bytes));
    if (!e.detail.empty()) parts.push_back(e.detail);
    row.subtitle = join(parts);

    const std::string ext = present.empty() ? std::string() : extension_of(row.path);
    const bool image = !present.empty() && one_of(ext, {"jpg", "png", "gif", "bmp", "svg", "jpeg", "webp"});
    // A thumbnail that came with the item wins; the picture file itself serves as one only when
    // there is none.
    if (row.item.thumb_url) row.thumb_url = *row.item.thumb_url;
    else if (image) row.thumb_url = file_url(row.path);
    if (!present.empty()) {
        row.can_open = row.can_show_in_folder = row.can_send_again = true;
        // The copy list is narrower than the image list above: an existing "a.gif" gets a
        // thumbnail and can be opened, but cannot be copied as a picture.
        row.can_copy = image && one_of(ext, {"jpg", "png", "bmp", "jpeg", "webp"});
    }
}

bool openable_link(std::string_view link) {
    if (link.size() < 8) return false;
    const std::string head = ascii_lower(link.substr(0, 8));
    return head.starts_with("http://") || head == "https://" || head.starts_with("geo:");
}

void link_row(Row& row) {
    const auto& e = row.item.entry;
    // Target and title stand in for each other when one is empty. An entry with only a target
    // shows the link as its title, and the comparison below then keeps it from appearing again in
    // the subtitle.
    const std::string link = !e.target.empty() ? e.target : e.title;
    row.title = !e.title.empty() ? e.title : link;
    std::vector<std::string> parts{lead_text(e.kind, e.incoming, row.device_name)};
    if (!e.detail.empty()) parts.push_back(e.detail);
    else if (!link.empty() && link != row.title) parts.push_back(link);
    row.subtitle = join(parts);
    row.can_open = row.can_send_again = openable_link(link);
    row.can_copy = !link.empty();
}

void clip_row(Row& row, const RowSources& sources) {
    const auto& e = row.item.entry;
    // The callback is tested too, since calling an empty `std::function` throws.
    if (e.ref_id && sources.clip_preview) {
        if (auto preview = sources.clip_preview(*e.ref_id); preview && !preview->empty()) row.thumb_url = *preview;
    }
    // The cached preview has priority over the item's own thumbnail. Both must be settled before
    // the title is chosen, because an untitled clip with a picture is called an image.
    if (row.thumb_url.empty() && row.item.thumb_url) row.thumb_url = *row.item.thumb_url;
    std::optional<std::string> last;
    // The stored title "Image clip" is treated like an empty one, so the row gets translated words
    // instead.
    if (e.title.empty() || e.title == "Image clip") {
        row.title = !row.thumb_url.empty() || e.detail == "image" ? tr("Copied image")
                                                                   : tr("Clip (removed from clipboard history)");
    } else {
        auto summary = core::clipboard::copied_text_preview(e.title);
        row.title = std::move(summary.title);
        last = std::move(summary.subtitle);
    }
    std::vector<std::string> parts{lead_text(e.kind, e.incoming, row.device_name)};
    if (e.size_bytes != 0) parts.push_back(size_text(e.size_bytes));
    if (last) parts.push_back(*last);
    row.subtitle = join(parts);
    row.can_copy = row.can_send_again = row.item.clip_available;
}

/// The number after "App window #", when the whole rest is an unsigned 32-bit number.
std::optional<std::uint32_t> app_window_number(std::string_view title) {
    constexpr std::string_view prefix = "App window #";
    if (!title.starts_with(prefix)) return std::nullopt;
    title.remove_prefix(prefix.size());
    // One plus sign may lead; digits follow, leading zeros allowed.
    if (!title.empty() && title.front() == '+') title.remove_prefix(1);
    if (title.empty() || title.front() < '0' || title.front() > '9') return std::nullopt;
    std::uint32_t n = 0;
    auto [end, ec] = std::from_chars(title.data(), title.data() + title.size(), n);
    // Requiring the parse to reach the end refuses trailing text. "App window #+007" gives 7; "App
    // window #12x" and "App window #4294967296" give none.
    if (ec != std::errc() || end != title.data() + title.size()) return std::nullopt;
    return n;
}

void session_row(Row& row) {
    const auto& e = row.item.entry;
    // The targets are this system's own words, compared exactly.
    const std::string_view what = e.target;
    if (what == "mic") {
        row.title = tr("Phone microphone");
    } else if (what == "webcam") {
        row.title = tr("Phone webcam");
    } else if (what == "mirror") {
        // The window number is looked for on incoming sessions alone; an outgoing mirror is titled
        // as screen mirroring whatever its stored title says.
        const auto n = e.incoming ? app_window_number(e.title) : std::nullopt;
        row.title = n ? tr("App window #%1", {std::to_string(*n)}) : tr("Screen mirroring");
    } else {
        row.title = !e.title.empty() ? e.title : tr("Session");
    }
    std::vector<std::string> parts{lead_text(e.kind, e.incoming, row.device_name)};
    if (!e.detail.empty()) parts.push_back(e.detail);
    // A duration of zero means no length was recorded, and the interrupted flag then picks the
    // words. With a duration present, that flag is not shown.
    if (e.duration_secs != 0) parts.push_back(duration_text(e.duration_secs));
    else parts.push_back(e.interrupted ? tr("Interrupted by shutdown") : tr("In progress"));
    row.subtitle = join(parts);
}

}  // namespace

core::requests::TimelineQuery query_of(const Filters& filters, std::uint32_t offset, std::uint32_t limit) {
    core::requests::TimelineQuery query;
    if (const auto search = utf8::trim(filters.search); !search.empty()) query.search = std::string(search);
    query.kind = core::store::timeline_kind_for_word(utf8::trim(filters.kind));
    if (auto device = protocol::DeviceId::from_str(std::string(utf8::trim(filters.device)))) query.device = *device;
    query.offset = offset;
    query.limit = limit;
    return query;
}

// Judged on the built query, not on the filter texts, so a blank search or a device id that did
// not parse counts as no filter. Offset and limit play no part.
bool unfiltered(const core::requests::TimelineQuery& query) {
    return !query.search && !query.kind && !query.device;
}

std::vector<Row> build_rows(std::span<const TimelineItem> entries, std::int64_t previous, const RowSources& sources) {
    std::vector<Row> rows;
    rows.reserve(entries.size());
    std::int64_t prev = previous;
    for (const auto& item : entries) {
        Row row;
        row.item = item;
        const auto& e = row.item.entry;
        // The paired device's current name comes before the name stored with the entry; an empty
        // name at either step falls through to the next.
        if (auto named = sources.device_names.find(e.device_id);
            named != sources.device_names.end() && !named->second.empty())
            row.device_name = named->second;
        else if (!e.device_name.empty())
            row.device_name = e.device_name;
        else
            row.device_name = tr("device");
        switch (e.kind) {
        case TimelineKind::File:
        case TimelineKind::Photo:
        case TimelineKind::Recording: file_row(row); break;
        case TimelineKind::Link: link_row(row); break;
        case TimelineKind::Clip: clip_row(row, sources); break;
        case TimelineKind::Session: session_row(row); break;
        }
        // Each row carries the timestamp of the row above it. With `previous` 0, entries at 300,
        // 200 and 100 get 0, 300 and 200. A page appended below others needs the last shown row's
        // timestamp as `previous` to continue the chain.
        row.prev_timestamp = prev;
        prev = e.timestamp;
        rows.push_back(std::move(row));
    }
    return rows;
}

// The unit is chosen from the exact byte count before rounding, so 1048575 gives "1024 KB", not
// "1.0 MB". Halves go to the even number: 1536 and 2560 bytes both give "2 KB".
std::string size_text(std::uint64_t n) {
    if (n < 1024) return std::to_string(n) + " B";
    std::array<char, 64> buffer{};
    const double v = static_cast<double>(n);
    // printf rounds halves to even, as the texts want.
    if (n < 1048576) std::snprintf(buffer.data(), buffer.size(), "%.0f KB", v / 1024.0);
    else if (n < 1073741824) std::snprintf(buffer.data(), buffer.size(), "%.1f MB", v / 1048576.0);
    else std::snprintf(buffer.data(), buffer.size(), "%.1f GB", v / 1073741824.0);
    return buffer.data();
}

std::string duration_text(std::uint64_t seconds) {
    const auto s = static_cast<std::uint32_t>(seconds & 0xFFFFFFFFU);
    std::array<char, 32> buffer{};
    // From one hour up the seconds are dropped, not rounded: 3907 gives "1h 05m".
    if (s >= 3600) std::snprintf(buffer.data(), buffer.size(), "%uh %02um", s / 3600, (s % 3600) / 60);
    else if (s >= 60) std::snprintf(buffer.data(), buffer.size(), "%um %02us", s / 60, s % 60);
    else std::snprintf(buffer.data(), buffer.size(), "%us", s);
    return buffer.data();
}

std::optional<std::int64_t> parse_entry_id(std::string_view text) {
    if (text.empty()) return std::nullopt;
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // A second sign must be refused here. With the plus already removed, "+-5" would otherwise
    // reach the parser as "-5" and be accepted.
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    // Read with its sign so that the most negative number still fits.
    std::string digits = negative ? "-" : "";
    digits += text;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Overflow sets `ec`, while trailing characters, as in "12a", leave `end` short of the text's
    // end; both give none.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::vector<std::string> target_paths(std::string_view target) {
    std::vector<std::string> out;
    while (!target.empty()) {
        const auto nl = target.find('\n');
        std::string_view line = target.substr(0, nl);
        // Without a further line break the rest becomes empty, which ends the loop. "a\r\n\n b"
        // yields "a" and "b".
        target = nl == std::string_view::npos ? std::string_view() : target.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = utf8::trim(line);
        if (!line.empty()) out.emplace_back(line);
    }
    return out;
}

bool is_web_link(std::string_view link) {
    if (link.empty() || link.size() > 4096) return false;
    // Trimming is used as a test: a link that would get shorter has white space at an end and is
    // refused, not repaired.
    if (utf8::trim(link).size() != link.size()) return false;
    for (const char c : link)
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') return false;
    // Other white space beyond ASCII: the link is taken only when none is left once split there.
    const QString text = QString::fromUtf8(link.data(), static_cast<qsizetype>(link.size()));
    for (const QChar ch : text)
        if (ch.isSpace()) return false;
    if (link.size() >= 8) {
        const std::string head = ascii_lower(link.substr(0, 8));
        // The eighth byte must begin a character.
        const bool boundary = link.size() == 8 || (static_cast<unsigned char>(link[8]) & 0xC0) != 0x80;
        if (boundary && (head.starts_with("http://") || head == "https://")) return true;
    }
    // Something must follow the colon, so a bare "geo:" is refused.
    return link.size() > 4 && ascii_lower(link.substr(0, 4)) == "geo:";
}

// Writes every row it is given; keeping to the preview's size is up to the caller. Ids go out as
// text because JavaScript numbers cannot hold every 64-bit integer exactly.
std::string preview_json(std::span<const Row> rows) {
    auto array = nlohmann::json::array();
    for (const auto& row : rows) {
        const auto& e = row.item.entry;
        // A json object keeps its members in name order: deviceName, id, incoming, kind, subtitle, thumbUrl,
        // timestamp, title.
        array.push_back(nlohmann::json{
            {"deviceName", row.device_name},
            {"id", std::to_string(e.id)},
            {"incoming", e.incoming},
            {"kind", std::string(core::store::to_string(e.kind))},
            {"subtitle", row.subtitle},
            {"thumbUrl", row.thumb_url},
            {"timestamp", e.timestamp},
            {"title", row.title},
        });
    }
    // The -1 indent gives one compact line, and non-ASCII text stays as UTF-8. With `replace`,
    // invalid UTF-8 in a title or name becomes a replacement character; the default handler would
    // throw and lose the whole preview.
    return array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vellumtide::desktop::timeline
