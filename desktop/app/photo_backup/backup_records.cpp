/*
 * Turns one device's backup record into JSON text and back, and works out the folder names and
 * free-space answers a backup needs. encode_record and decode_record are a pair: a key or type
 * changed in one must change in the other, or stored records are refused or lose data. Decoding is
 * all or nothing, so a known key with a wrong value rejects the whole record. The other functions
 * stand alone, except that default_folder builds on safe_folder_name and an unknown result from
 * free_bytes counts as enough room in room_for. No state is kept between calls.
 */
#include "photo_backup/backup_records.hpp"

#include <nlohmann/json.hpp>

#include <sys/statvfs.h>

#include <cstdio>
#include <ctime>
#include <limits>
#include <set>
#include <stdexcept>
#include <vector>

namespace vellumtide::desktop::photo_backup {

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::json;

std::optional<std::uint64_t> unsigned_of(const Json& value) {
    if (!value.is_number_unsigned()) return std::nullopt;
    return value.get<std::uint64_t>();
}

std::optional<std::int64_t> signed_of(const Json& value) {
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        // A non-negative number arrives as unsigned and may be too large for the signed type.
        // 9223372036854775807 passes; one more is refused instead of turning negative.
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

// Thrown from inside the parser's callback to stop the parse at once. decode_record catches it, so
// it never reaches a caller.
struct Refused : std::runtime_error {
    Refused() : std::runtime_error("refused") {}
};

}  // namespace

// Members come out in the order they are set here, since ordered_json keeps it. The folder is the
// one value that can make this fail.
std::expected<std::string, RecordError> encode_record(const DeviceBackup& record) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["enabled"] = record.enabled;
    if (record.folder) {
        const std::string text = record.folder->string();
        try {
            // A path that is not UTF-8 can't be written as JSON text; the save fails rather than change it.
            (void)nlohmann::json(text).dump(-1, ' ', false, Json::error_handler_t::strict);
        } catch (const std::exception&) {
            return std::unexpected(
                RecordError{RecordError::Kind::Unrepresentable, "the backup folder's path is not valid Unicode"});
        }
        out["folder"] = text;
    } else {
        out["folder"] = nullptr;
    }
    out["videos"] = record.videos;
    auto done = nlohmann::ordered_json::object();
    for (const auto& [id, size] : record.done) done[id] = size;
    out["done"] = std::move(done);
    auto pending = nlohmann::ordered_json::object();
    for (const auto& [transfer, item] : record.pending) {
        nlohmann::ordered_json entry = nlohmann::ordered_json::object();
        entry["id"] = item.id;
        entry["name"] = item.name;
        entry["size"] = item.size;
        entry["date"] = item.date;
        pending[transfer] = std::move(entry);
    }
    out["pending"] = std::move(pending);
    out["fullScanMs"] = record.full_scan_ms;
    // Bytes that are not UTF-8 in ids and names become the replacement character, so one odd file
    // name doesn't stop the whole record from being saved.
    return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Missing keys keep the record's defaults and unknown keys are skipped. A missing folder and a
// null one mean the same.
std::optional<DeviceBackup> decode_record(std::string_view text) {
    // The JSON library would silently skip a byte order mark, so refusing it takes a check of its
    // own.
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    // Each object's keys, with the key that opened it: the record and each pending entry refuse a key twice;
    // inside "done" and "pending" the later member wins.
    struct Level {
        std::set<std::string> keys;
        std::string opened_by;
    };
    std::vector<Level> levels;
    std::string last_key;
    const auto check = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start:
            // The outermost object was opened by no key, so its name is empty.
            levels.push_back(Level{{}, levels.empty() ? std::string() : last_key});
            break;
        case Json::parse_event_t::object_end:
            if (!levels.empty()) levels.pop_back();
            break;
        case Json::parse_event_t::key: {
            last_key = parsed.get<std::string>();
            if (levels.empty()) break;
            // Depth 1 is the record and depth 3 under "pending" is one entry.
            // {"done":{"a":1,"a":2}} repeats at depth 2 and yields 2, while an entry with two "id"
            // keys, or a record with two "done" keys, is refused.
            const bool strict = levels.size() == 1 || (levels.size() == 3 && levels[1].opened_by == "pending");
            if (!levels.back().keys.insert(last_key).second && strict) throw Refused();
            break;
        }
        default: break;
        }
        return true;
    };
    Json doc;
    try {
        // The last two arguments make errors throw and comments count as errors. Text after the
        // closing brace is an error as well.
        doc = Json::parse(text.begin(), text.end(), check, true, false);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!doc.is_object()) return std::nullopt;
    DeviceBackup record;
    for (const auto& [key, value] : doc.items()) {
        if (key == "enabled" || key == "videos") {
            if (!value.is_boolean()) return std::nullopt;
            (key == "enabled" ? record.enabled : record.videos) = value.get<bool>();
        } else if (key == "folder") {
            if (value.is_null()) continue;
            if (!value.is_string()) return std::nullopt;
            record.folder = fs::path(value.get<std::string>());
        } else if (key == "done") {
            if (!value.is_object()) return std::nullopt;
            for (const auto& [id, size] : value.items()) {
                const auto n = unsigned_of(size);
                if (!n) return std::nullopt;
                record.done.insert_or_assign(id, *n);
            }
        } else if (key == "pending") {
            if (!value.is_object()) return std::nullopt;
            for (const auto& [transfer, entry] : value.items()) {
                if (!entry.is_object()) return std::nullopt;
                const auto id = entry.find("id");
                const auto name = entry.find("name");
                const auto size = entry.find("size");
                const auto date = entry.find("date");
                // All four members must be there; extra ones are ignored.
                if (id == entry.end() || name == entry.end() || size == entry.end() || date == entry.end())
                    return std::nullopt;
                if (!id->is_string() || !name->is_string()) return std::nullopt;
                const auto n = unsigned_of(*size);
                const auto d = signed_of(*date);
                if (!n || !d) return std::nullopt;
                record.pending.insert_or_assign(transfer, Pending{id->get<std::string>(), name->get<std::string>(), *n, *d});
            }
        } else if (key == "fullScanMs") {
            const auto v = signed_of(value);
            if (!v) return std::nullopt;
            record.full_scan_ms = *v;
        }
    }
    return record;
}

fs::path state_folder(const fs::path& data_dir) { return data_dir / "photo-backup"; }

// Works on code points, so the filter and the trimming see whole characters, then writes UTF-8
// again. "a/b. " becomes "a_b": the slash is replaced, the space trimmed, then the dot.
std::string safe_folder_name(std::string_view name) {
    std::u32string wide;
    // Decoded as UTF-8; a broken sequence becomes "_" like any other character a folder name can't hold.
    for (std::size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        char32_t cp = 0;
        // The lead byte's high bits give the sequence's length, and 0 marks a byte that can't
        // start one. For the bytes C3 A9 the length is 2, the lead gives 3, and 3 x 64 + 0x29 =
        // 0xE9.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = len != 0 && i + len <= name.size();
        if (ok) {
            cp = len == 1 ? c : c & (0x7F >> len);
            for (std::size_t k = 1; k < len; ++k) {
                const auto cc = static_cast<unsigned char>(name[i + k]);
                if ((cc >> 6) != 0x2) ok = false;
                cp = (cp << 6) | (cc & 0x3F);
            }
        }
        if (!ok) {
            wide.push_back(U'_');
            // Only one byte is skipped, so good characters right after a broken one survive: E2
            // followed by "A" gives "_A".
            ++i;
            continue;
        }
        wide.push_back(cp);
        i += len;
    }
    // Control characters, and those that Windows file systems refuse or that separate folders.
    for (auto& cp : wide) {
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || std::u32string_view(U"<>:\"/\\|?*").find(cp) != std::u32string_view::npos)
            cp = U'_';
    }
    // Unicode's white space, listed out so that the result doesn't depend on the locale.
    const auto is_space = [](char32_t cp) {
        return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
               (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
               cp == 0x3000;
    };
    // White space goes from both ends first, then dots and spaces from the tail, which Windows
    // would drop. Dots at the front stay.
    std::size_t begin = 0;
    std::size_t end = wide.size();
    while (begin < end && is_space(wide[begin])) ++begin;
    while (end > begin && is_space(wide[end - 1])) --end;
    while (end > begin && (wide[end - 1] == U'.' || wide[end - 1] == U' ')) --end;
    // Names of nothing but dots and spaces end here too, so "." and ".." never become a folder
    // that points at itself or its parent.
    if (begin == end) return "Phone";
    // The branches give one to four bytes by size; 0x20AC takes three, E2 82 AC.
    std::string out;
    for (std::size_t i = begin; i < end; ++i) {
        const char32_t cp = wide[i];
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// The pictures folder if given, else the one under HOME, else the working folder. Only the path is
// built; nothing is created.
fs::path default_folder(std::string_view name, const std::optional<fs::path>& pictures) {
    fs::path base;
    if (pictures && !pictures->empty()) {
        base = *pictures;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        base = fs::path(home) / "Pictures";
    } else {
        base = ".";
    }
    // The name has no slash left, so it stays a single folder below the base. An absolute path on
    // the right of / would have replaced the base.
    return base / "Vellumtide" / safe_folder_name(name);
}

// An unknown amount counts as enough, so a file system that can't be asked doesn't block the
// backup.
bool room_for(std::optional<std::uint64_t> free, std::uint64_t needed) {
    if (!free) return true;
    // The sum stops at the largest value. Wrapping around would turn a huge need into a small one
    // that seems to fit.
    const std::uint64_t wanted =
        needed > std::numeric_limits<std::uint64_t>::max() - kept_free ? std::numeric_limits<std::uint64_t>::max()
                                                                       : needed + kept_free;
    return *free >= wanted;
}

std::optional<std::uint64_t> free_bytes(const fs::path& folder) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
    // The blocks open to ordinary users, without those reserved for root, counted in units of
    // f_frsize: 1,000,000 blocks of 4096 make 4,096,000,000 bytes.
    const auto blocks = static_cast<std::uint64_t>(info.f_bavail);
    const auto size = static_cast<std::uint64_t>(info.f_frsize);
    // A product too large for 64 bits is given as the largest value, which room_for takes as room
    // for anything.
    if (size != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / size) return std::numeric_limits<std::uint64_t>::max();
    return blocks * size;
}

// Gives a relative path of year and month, such as "1970/01". The month is the local one, so a
// picture taken near midnight at a month's end can move to another folder if the PC's time zone
// changes.
fs::path date_folder(std::int64_t date_ms) {
    // Zero and negative dates count as the start of 1970. Where local time is behind UTC, that
    // instant falls in "1969/12".
    const std::int64_t ms = date_ms < 1 ? 0 : date_ms;
    const auto seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    // These stay in use only when neither conversion below can handle the date.
    int year = 1970;
    int month = 1;
    if (::localtime_r(&seconds, &local) != nullptr) {
        year = local.tm_year + 1900;
        month = local.tm_mon + 1;
    } else if (::gmtime_r(&seconds, &local) != nullptr) {
        year = local.tm_year + 1900;
        month = local.tm_mon + 1;
    }
    char y[16];
    char m[8];
    std::snprintf(y, sizeof y, "%04d", year);
    std::snprintf(m, sizeof m, "%02d", month);
    return fs::path(y) / m;
}

}  // namespace vellumtide::desktop::photo_backup
