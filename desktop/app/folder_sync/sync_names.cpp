/*
 * Works out what a sync pass has to do, without copying any file. `list_pc_folder` gathers the PC
 * side, and `plan` compares it with the phone's list and the last agreed state to choose
 * downloads, uploads and conflicts. Relative paths joined by "/" are the keys that match the
 * lists. Places that could not be read are carried along, so that a file missing from a list is
 * not taken as absent. `record_equal` updates the records from which a later `plan` tells which
 * side changed.
 */
#include "folder_sync/sync_names.hpp"

#include "folder_sync/beneath.hpp"

#include "vellumtide/encoding/utf8.hpp"
#include "vellumtide/protocol/messages/text.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <unordered_map>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellumtide::desktop::folder_sync {

namespace fs = std::filesystem;
namespace utf8 = platform::encoding::utf8;

namespace {

std::int64_t gap(std::int64_t a, std::int64_t b) { return a > b ? a - b : b - a; }

}  // namespace

// An empty place covers every path. Otherwise the character after the place must be a slash: "a/b"
// covers "a/b" and "a/b/c.txt", but not "a/bc".
bool covered_by(const std::set<std::string>& places, std::string_view path) {
    for (const auto& place : places) {
        if (place.empty() || path == place) return true;
        if (path.size() > place.size() && path.starts_with(place) && path[place.size()] == '/') return true;
    }
    return false;
}

// Contents are not compared: an edit that keeps the size and moves the time by no more than the
// tolerance counts as no change.
bool agree(std::uint64_t size_a, std::int64_t time_a, std::uint64_t size_b, std::int64_t time_b) {
    return size_a == size_b && gap(time_a, time_b) <= time_tolerance_ms;
}

std::optional<std::string> normalize_phone_folder(std::string_view typed) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // The loop goes one step past the end, so the last part is closed like one followed by a
    // slash. "/DCIM\Camera/./" gives the parts "DCIM" and "Camera".
    for (std::size_t i = 0; i <= typed.size(); ++i) {
        if (i < typed.size() && typed[i] != '/' && typed[i] != '\\') continue;
        const auto part = utf8::trim(typed.substr(start, i - start));
        start = i + 1;
        if (part.empty() || part == ".") continue;
        // A ".." is refused, not resolved: "a/../b" gives no folder, though it would stay inside.
        if (part == "..") return std::nullopt;
        parts.push_back(part);
    }
    if (parts.empty()) return std::nullopt;
    std::string out;
    for (const auto part : parts) {
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

// Only `base` loses its outer slashes: "/DCIM/" and "a/b.jpg" give "DCIM/a/b.jpg". When one side
// is empty the other is returned without a slash added.
std::string join_phone_path(std::string_view base, std::string_view relative) {
    while (!base.empty() && base.front() == '/') base.remove_prefix(1);
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    if (base.empty()) return std::string(relative);
    if (relative.empty()) return std::string(base);
    return std::string(base) + "/" + std::string(relative);
}

// Puts the tag before the last extension: "docs/report.txt" with "19700102" and "My PC!" becomes
// "docs/report (conflict-19700102-MyPC).txt". The label keeps at most 32 ASCII letters, digits,
// "-" and "_", so a PC name can't bring in a slash or a dot.
std::string conflict_name(std::string_view relative, std::string_view date8, std::string_view pc_name) {
    std::string label;
    for (const char c : pc_name) {
        if (label.size() == 32) break;
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                             c == '_';
        if (allowed) label += c;
    }
    if (label.empty()) label = "PC";
    const std::string tag = " (conflict-" + std::string(date8) + "-" + label + ")";
    const auto slash = relative.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash + 1);
    const std::string_view name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
    const auto dot = name.rfind('.');
    // A dot at the start marks a hidden name and not an extension, so the tag then goes at the
    // end.
    if (dot != std::string_view::npos && dot != 0)
        return std::string(folder) + std::string(name.substr(0, dot)) + tag + std::string(name.substr(dot));
    return std::string(folder) + std::string(name) + tag;
}

// The conflict text is searched for anywhere in the name, since `conflict_name` puts it before the
// extension. Both must change together, or conflict copies would be synced themselves.
bool never_synced(std::string_view name) {
    return name.starts_with('.') || name.ends_with(part_suffix) || name.find(" (conflict-") != std::string_view::npos;
}

bool portable_name(std::string_view name) {
    if (!protocol::messages::is_valid_file_name(name)) return false;
    // Windows refuses these characters in file names.
    if (name.find_first_of("<>\"|?*") != std::string_view::npos) return false;
    // Windows drops a trailing dot or space, so two names could become one.
    return !name.ends_with('.') && !name.ends_with(' ');
}

// The partial file lies in the target's own folder, so a rename to the target stays within one
// folder. Its suffix and leading dot each make `never_synced` skip it.
fs::path part_path(const fs::path& target) {
    return target.parent_path() / ("." + target.filename().string() + std::string(part_suffix));
}

PcListing list_pc_folder(const fs::path& root) {
    PcListing out;
    const auto top = open_rule_folder(root);
    if (!top) {
        // The empty path covers everything, so `plan` downloads nothing over a folder that could
        // not be opened.
        out.unreadable.insert("");
        return out;
    }
    struct Folder {
        std::string relative;
        int depth;
    };
    std::deque<Folder> queue{{"", 0}};
    while (!queue.empty()) {
        const Folder folder = std::move(queue.front());
        queue.pop_front();
        // Each folder is reached from the rule's folder without following a link: one swapped for a link while
        // the pass runs is not walked.
        auto opened = open_beneath(top->get(), folder.relative, false);
        // On success the directory stream owns the descriptor, which is why it is released below;
        // when `fdopendir` fails, `opened` still closes it.
        DIR* dir = opened ? ::fdopendir(opened->get()) : nullptr;
        if (dir == nullptr) {
            const bool link = !opened && opened.error() == std::errc::too_many_symbolic_link_levels;
            (link ? out.linked : out.unreadable).insert(folder.relative);
            continue;
        }
        (void)opened->release();
        // `readdir` returns null both at the end and on failure, and only errno tells them apart.
        errno = 0;
        while (const dirent* item = ::readdir(dir)) {
            const std::string_view name = item->d_name;
            if (name == "." || name == ".." || never_synced(name) || !utf8::is_valid(name)) continue;
            struct stat status {};
            // Links are looked at and not followed, so they land in `linked` and never among the
            // files.
            if (::fstatat(::dirfd(dir), item->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
            std::string relative = folder.relative.empty() ? std::string(name) : folder.relative + "/" + std::string(name);
            if (S_ISDIR(status.st_mode)) {
                // A folder at `max_depth` is still listed, but its subfolders are not.
                if (folder.depth < max_depth) queue.push_back({std::move(relative), folder.depth + 1});
            } else if (S_ISREG(status.st_mode)) {
                out.files.push_back(entry_of(std::move(relative), status));
            } else if (S_ISLNK(status.st_mode)) {
                out.linked.insert(std::move(relative));
            }
            errno = 0;
        }
        // Files read before the failure stay in the list, while the mark keeps `plan` from
        // downloading over those not seen.
        if (errno != 0) out.unreadable.insert(folder.relative);
        ::closedir(dir);
    }
    std::ranges::sort(out.files, {}, &SyncEntry::path);
    return out;
}

// Nothing is ever planned as a deletion: in two-way mode a file removed on one side is copied back
// from the other, unless its place could not be seen. Any mode other than `one_way_mode` runs as
// two-way.
std::vector<SyncAction> plan(std::string_view mode, const std::vector<SyncEntry>& phone,
                             const std::set<std::string>& unlisted, const PcListing& pc, const LastSynced& last,
                             std::string_view date8, std::string_view pc_name) {
    std::unordered_map<std::string_view, const SyncEntry*> pc_by_path;
    for (const auto& entry : pc.files) pc_by_path.emplace(entry.path, &entry);
    std::vector<SyncAction> out;
    const auto download = [&](const SyncEntry& p) {
        // A file this pass could not see on the PC is never written over, nor one at or behind a link.
        if (!covered_by(pc.unreadable, p.path) && !covered_by(pc.linked, p.path))
            out.push_back({SyncAction::Kind::Download, p.path, {}});
    };
    const bool one_way = mode == one_way_mode;
    for (const auto& p : phone) {
        const auto found = pc_by_path.find(p.path);
        if (found == pc_by_path.end()) {
            download(p);
            continue;
        }
        const SyncEntry& c = *found->second;
        if (one_way) {
            // A different size is enough to download, even when the PC file is newer, so one-way
            // mode replaces edits made on the PC. With equal sizes the phone's file must be newer
            // by more than the tolerance.
            if (p.size != c.size || p.modified_ms - c.modified_ms > time_tolerance_ms) download(p);
            continue;
        }
        if (agree(p.size, p.modified_ms, c.size, c.modified_ms)) continue;
        const auto conflict = [&] {
            out.push_back({SyncAction::Kind::Conflict, p.path, conflict_name(p.path, date8, pc_name)});
        };
        // The record shows which side moved. If it holds 100 bytes, the phone still matches it and
        // the PC file has 120, only the PC changed and the file is uploaded.
        if (const auto record = last.find(p.path); record != last.end()) {
            const Agreed& s = record->second;
            const bool phone_changed = !agree(p.size, p.modified_ms, s.size, s.modified_ms);
            const bool pc_changed = !agree(c.size, c.modified_ms, s.size, s.modified_ms);
            if (phone_changed && pc_changed) conflict();
            else if (phone_changed) download(p);
            else if (pc_changed) out.push_back({SyncAction::Kind::Upload, p.path, {}});
            continue;
        }
        // Without a record a size difference can't be put down to one side, so it is a conflict
        // whatever the times say; with equal sizes the newer file wins.
        if (p.size != c.size) conflict();
        else if (p.modified_ms - c.modified_ms > time_tolerance_ms) download(p);
        else if (c.modified_ms - p.modified_ms > time_tolerance_ms) out.push_back({SyncAction::Kind::Upload, p.path, {}});
    }
    if (one_way) return out;
    std::set<std::string_view> on_phone;
    for (const auto& p : phone) on_phone.insert(p.path);
    // A file is missing from the phone's list also when its folder could not be listed; `unlisted`
    // prevents an upload on that ground.
    for (const auto& c : pc.files)
        if (!on_phone.contains(c.path) && !covered_by(unlisted, c.path)) out.push_back({SyncAction::Kind::Upload, c.path, {}});
    return out;
}

// Stores the phone's size and time for files that agree on both sides, and returns the paths whose
// record is new or different. Files that don't agree keep their old record, which `plan` needs to
// see who changed.
std::vector<std::string> record_equal(const std::vector<SyncEntry>& phone, const std::vector<SyncEntry>& pc,
                                      LastSynced& last) {
    std::unordered_map<std::string_view, const SyncEntry*> pc_by_path;
    for (const auto& entry : pc) pc_by_path.emplace(entry.path, &entry);
    std::vector<std::string> changed;
    for (const auto& p : phone) {
        const auto found = pc_by_path.find(p.path);
        if (found == pc_by_path.end() || !agree(p.size, p.modified_ms, found->second->size, found->second->modified_ms))
            continue;
        const auto record = last.find(p.path);
        // Compared exactly and not within the tolerance, so small time shifts refresh the record
        // and can't add up.
        if (record != last.end() && record->second.size == p.size && record->second.modified_ms == p.modified_ms) continue;
        last.insert_or_assign(p.path, Agreed{p.size, p.modified_ms});
        changed.push_back(p.path);
    }
    return changed;
}

// The day is taken in UTC. Rounding down also holds before 1970: 86400000 gives "19700102" and -1
// gives "19691231".
std::string date_stamp(std::int64_t unix_ms) {
    const std::chrono::sys_days day =
        std::chrono::floor<std::chrono::days>(std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(unix_ms)));
    const std::chrono::year_month_day ymd(day);
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02u%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    return text;
}

std::string pc_name() {
    // The zeroed buffer and the byte held back keep the name terminated even when it is cut short.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0' && utf8::is_valid(host)) return host;
    return "PC";
}

}  // namespace vellumtide::desktop::folder_sync
