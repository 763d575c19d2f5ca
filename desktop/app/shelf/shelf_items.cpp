/*
 * Builds the JSON the shelf shows: the newest photo and screenshot, the current clip and the
 * recent files. The phone is picked and the received folder listed once, and both are handed to
 * the helpers. Each picture kind has a slot that phone digest, timeline and folder overwrite in
 * turn when they have something newer, while recent files share one set of seen paths, so a file
 * known to several sources is one row. Device and transfer lists are read under the state mutex
 * and copied out. Without a host, node or phone the parts that need them stay empty.
 */
#include "shelf/shelf_items.hpp"

#include "home/home_summary.hpp"
#include "clipboard/clip_previews.hpp"
#include "clipboard/preview_request.hpp"

#include "core_host/core_host.hpp"
#include "base/os_text.hpp"
#include "core_host/request_clients.hpp"
#include "vellumtide/core/clipboard/history.hpp"
#include "vellumtide/core/clipboard/service.hpp"
#include "vellumtide/core/requests/node_client.hpp"
#include "vellumtide/core/requests/queries.hpp"
#include "vellumtide/core/requests/services.hpp"

#include <QString>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>

namespace vellumtide::desktop::shelf {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Every other state of the link counts as offline.
bool is_connected(const state::DeviceEntry& entry) {
    return std::holds_alternative<core::node::LinkConnected>(entry.link);
}

// Decodes and encodes again, then compares. Qt replaces what it cannot decode, so a lone byte FF
// comes back as the three bytes EF BF BD and the text is found invalid.
bool valid_utf8(const std::string& text) {
    const QByteArray bytes = QByteArray::fromStdString(text);
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

/// The path as text, invalid UTF-8 replaced.
std::string path_text(const fs::path& path) { return QString::fromUtf8(path.native()).toStdString(); }

std::string file_url(const fs::path& path) {
    return QUrl::fromLocalFile(QString::fromUtf8(path.native())).toString(QUrl::FullyEncoded).toStdString();
}

/// A regular file (no folder, no symbolic link) at `path`, and its size; none otherwise.
std::optional<std::uintmax_t> regular_file_size(const fs::path& path) {
    std::error_code ec;
    // This call does not follow links, so a symbolic link is seen as one and refused; fs::status
    // would describe the file it points to.
    const auto status = fs::symlink_status(path, ec);
    if (ec || !fs::is_regular_file(status)) return std::nullopt;
    const auto size = fs::file_size(path, ec);
    // A size that cannot be read gives 0, not none: the file has already passed as a regular one.
    return ec ? 0 : size;
}

struct FolderFile {
    fs::path path;
    std::string name;
    std::int64_t modified_ms = 0;
};

/// The received folder's regular files with valid UTF-8 names, newest first (listing order among equals).
std::vector<FolderFile> received_files(const fs::path& folder) {
    std::vector<FolderFile> files;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A missing or unreadable folder, or an empty path, gives an empty list.
    if (ec) return files;
    for (const auto& entry : it) {
        std::error_code entry_ec;
        // The first test follows links and holds for a link to a file, so links need the second
        // one.
        if (!entry.is_regular_file(entry_ec) || entry.is_symlink(entry_ec)) continue;
        std::string name = entry.path().filename().native();
        if (!valid_utf8(name)) continue;
        const auto written = entry.last_write_time(entry_ec);
        // A time that cannot be read, or one before 1970, becomes 0: the file is sorted to the end
        // of the list instead of being left out.
        std::int64_t ms = 0;
        if (!entry_ec) {
            const auto since = std::chrono::file_clock::to_sys(written).time_since_epoch();
            ms = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
        }
        files.push_back({entry.path(), std::move(name), ms});
    }
    std::ranges::stable_sort(files, std::ranges::greater{}, &FolderFile::modified_ms);
    return files;
}

/// The text after the last dot, lower-cased; none when there is no dot or the only dot comes first.
std::string extension_of(const std::string& name) {
    // "Photo.JPG" gives "jpg" and "a.tar.gz" gives "gz"; ".png" and "notes" give nothing.
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return ascii_lower(name.substr(dot + 1));
}

// The best picture found so far for one kind, with its time in milliseconds. The time starts at
// -1, so even a folder file dated 0 fills an empty slot.
struct MediaSlot {
    std::optional<json> item;
    std::int64_t time = -1;
};

// The date keeps the unit of its source; comparisons use media_time_ms instead. An empty local
// path marks a photo known only from the phone's digest, while a picture on this PC has its path
// as id too.
json media_item(std::int64_t date, const std::string& id, const std::string& local_path, const std::string& name,
                const std::string& thumb_url) {
    return json{{"date", date}, {"id", id}, {"localPath", local_path}, {"name", name}, {"thumbUrl", thumb_url}};
}

/// The first line of a timeline target, trimmed.
std::string first_line(const std::string& target) {
    std::string line = target.substr(0, target.find('\n'));
    return QString::fromStdString(line).trimmed().toStdString();
}

// One timeline entry can name several files, one path a line. Blank lines are dropped.
std::vector<std::string> lines_of(const std::string& target) {
    std::vector<std::string> lines;
    for (const QString& line : QString::fromStdString(target).split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty()) lines.push_back(trimmed.toStdString());
    }
    return lines;
}

// The node's client comes from the host: with a client there is a host.
std::optional<core::requests::TimelineBatch> timeline(core_host::CoreHost* host, const core::requests::NodeClient* node,
                                                      core::store::TimelineKind kind,
                                                      std::optional<protocol::DeviceId> device, std::uint32_t limit) {
    if (host == nullptr || node == nullptr) return std::nullopt;
    core::requests::TimelineQuery query;
    query.kind = kind;
    query.device = device;
    query.limit = limit;
    auto page = node->timeline_page(std::move(query));
    // A failed query reads like having no node, and callers go on with their other sources.
    if (!page) return std::nullopt;
    return std::move(*page);
}

// The comparisons settle ties. A timeline entry replaces a slot of equal time, a folder file only
// an older one. If digest, timeline and folder all hold a picture at 5000 ms, the timeline's local
// file replaces the phone's and the folder's copy does not replace that.
void fill_media(MediaSlot& photo, MediaSlot& screenshot, core_host::CoreHost* host,
                const core::requests::NodeClient* node, const std::optional<ShelfPhone>& phone,
                const std::vector<FolderFile>& folder) {
    // The phone's own newest photo, from its digest; never loaded yet: asked for, and shown on the next rebuild.
    if (phone) {
        const auto feed = host != nullptr ? home::home_feed_entry(*host, phone->device) : std::nullopt;
        if (!feed || !feed->photos_loaded) {
            if (phone->connected && host != nullptr) home::request_recent_photos(*host, phone->device, false);
        } else if (!feed->photo_id.empty()) {
            // The digest names one newest photo, so it fills one of the two slots at most.
            auto& slot = feed->photo_is_screenshot ? screenshot : photo;
            slot.item = media_item(feed->photo_date, feed->photo_id, std::string(), feed->photo_name,
                                   feed->photo_thumb_url);
            slot.time = media_time_ms(feed->photo_date);
        }
    }
    if (auto page = timeline(host, node, core::store::TimelineKind::Photo,
                             phone ? std::optional(phone->device) : std::nullopt, 25)) {
        for (const auto& item : page->entries) {
            const auto& entry = item.entry;
            const std::string path = first_line(entry.target);
            std::error_code ec;
            // An entry can outlive its file. Skipping it lets an older picture that is still there
            // be shown.
            if (path.empty() || !fs::exists(fs::path(path), ec)) continue;
            const std::string file_name = fs::path(path).filename().native();
            const std::string name = valid_utf8(file_name) ? file_name : entry.title;
            // The word may stand in the title, the file name or the detail, in any letter case, so
            // "Screenshot_2.PNG" is enough.
            const bool is_screenshot = ascii_lower(entry.title).find("screenshot") != std::string::npos ||
                                       ascii_lower(name).find("screenshot") != std::string::npos ||
                                       ascii_lower(entry.detail).find("screenshot") != std::string::npos;
            auto& slot = is_screenshot ? screenshot : photo;
            const std::int64_t time = media_time_ms(entry.timestamp);
            // Among equal times the later entry wins.
            if (time >= slot.time) {
                slot.item = media_item(entry.timestamp, path, path, name, file_url(path));
                slot.time = time;
            }
        }
    }
    for (const auto& file : folder) {
        const std::string ext = extension_of(file.name);
        if (ext != "png" && ext != "jpg" && ext != "jpeg" && ext != "webp") continue;
        // A folder file has no title or detail, so its name alone decides the kind.
        auto& slot = ascii_lower(file.name).find("screenshot") != std::string::npos ? screenshot : photo;
        if (file.modified_ms > slot.time) {
            const std::string path = path_text(file.path);
            slot.item = media_item(file.modified_ms, path, path, file.name, file_url(file.path));
            slot.time = file.modified_ms;
        }
    }
}

json current_clip(const core::requests::NodeClient* node, const ShelfSources& sources) {
    // The node's client comes from the sources' host, whose clipboard service holds the history.
    if (node != nullptr && sources.host != nullptr) {
        const auto service = sources.host->clipboard();
        const auto store = service ? service->store() : nullptr;
        // A history that is switched off is treated as empty, so the PC clipboard is shown
        // instead.
        auto entries = store && store->enabled() ? store->search() : std::vector<core::clipboard::ClipEntry>{};
        if (!entries.empty()) {
            auto& entry = entries.front();
            const bool image = entry.kind == core::clipboard::ClipEntryKind::Image;
            std::string preview;
            if (image) {
                // Empty until the loader made it; the host's notice then rebuilds the shelf with it.
                if (auto cached = clip_previews::cache().get(entry.id)) preview = *cached;
                else clipboard::ask_previews(store, {entry.id}, *sources.host);
            }
            return json{{"deviceName", entry.device_name}, {"id", entry.id}, {"imageDataUrl", preview},
                        {"kind", image ? "image" : "text"}, {"localPath", ""}, {"text", std::move(entry.text)}};
        }
    }
    // An empty history (or none) shows what the PC clipboard holds.
    const auto text = sources.pc_clipboard_text ? sources.pc_clipboard_text() : std::nullopt;
    // Blank text gives JSON null, meaning no clip. The trimming is for this test only; the card
    // keeps the text as it is.
    if (!text || QString::fromStdString(*text).trimmed().isEmpty()) return nullptr;
    // The empty id tells the controller that this text is on the clipboard already.
    return json{{"deviceName", "This PC"}, {"id", ""}, {"imageDataUrl", ""}, {"kind", "text"}, {"localPath", ""},
                {"text", *text}};
}

}  // namespace

// Prefers the selected phone when connected, then the first connected one, then the selected one,
// then the first. With A offline and B connected, index 0 gives B. With both offline, index 1
// gives B and index 5, past the end, gives A.
std::optional<ShelfPhone> pick_shelf_phone(const std::vector<state::DeviceEntry>& devices, int index) {
    if (devices.empty()) return std::nullopt;
    // Clamped before the cast, which would turn -1 into a huge position.
    const auto at = static_cast<std::size_t>(std::max(index, 0));
    const state::DeviceEntry* candidate = at < devices.size() ? &devices[at] : nullptr;
    const state::DeviceEntry* chosen = nullptr;
    if (candidate != nullptr && is_connected(*candidate)) {
        chosen = candidate;
    } else if (const auto first = std::ranges::find_if(devices, is_connected); first != devices.end()) {
        chosen = &*first;
    } else {
        chosen = candidate != nullptr ? candidate : &devices.front();
    }
    return ShelfPhone{chosen->device, chosen->info.name, is_connected(*chosen)};
}

std::optional<ShelfPhone> shelf_phone(core_host::CoreHost* host, int index) {
    if (host == nullptr) return std::nullopt;
    auto& shared = host->shared();
    // The result is a copy, so no reference into the device list leaves the locked scope.
    std::lock_guard lock(shared.state_mutex);
    return pick_shelf_phone(shared.state.devices, index);
}

std::int64_t media_time_ms(std::int64_t date) {
    // Larger values are taken as milliseconds and returned as they are; the rest are seconds, so
    // 1700000000 becomes 1700000000000.
    if (date > 9'999'999'999) return date;
    std::int64_t ms = 0;
    // Only a far negative date can overflow here, as positive ones are bounded above. The smallest
    // value then loses against even an empty slot.
    if (__builtin_mul_overflow(date, std::int64_t{1000}, &ms)) return std::numeric_limits<std::int64_t>::min();
    return ms;
}

void add_recent_file(std::set<std::string>& seen, json& files, const fs::path& path, const std::string& device_name) {
    // The limit is kept here for all three sources; the callers' own checks only save work.
    if (files.size() >= max_recent_files) return;
    if (!regular_file_size(path)) return;
    // The row keeps the path as given; only the key for finding duplicates is normalised and
    // lower-cased.
    const std::string text = path_text(path);
    // One file reached by two spellings of its path ("a//b", "a/./b") is one row.
    if (!seen.insert(ascii_lower(path_text(path.lexically_normal()))).second) return;
    const std::string file_name = path.filename().native();
    // A fresh read: the file may have grown since the check above.
    const auto size = regular_file_size(path).value_or(0);
    files.push_back(json{{"deviceName", device_name},
                         {"name", valid_utf8(file_name) ? file_name : std::string("File")},
                         {"path", text},
                         {"size", static_cast<std::uint64_t>(size)}});
}

std::string shelf_items_json(int index, const ShelfSources& sources) {
    const auto phone = shelf_phone(sources.host, index);
    // Held for the whole build, because the helpers get only the bare pointer.
    const auto node = sources.host != nullptr ? client_of<core::requests::NodeClient>(*sources.host) : nullptr;
    const auto folder = received_files(sources.received_dir);

    MediaSlot photo;
    MediaSlot screenshot;
    fill_media(photo, screenshot, sources.host, node.get(), phone, folder);
    json clip = current_clip(node.get(), sources);

    std::set<std::string> seen;
    json files = json::array();
    // Finished incoming transfers first, as the newest things the phones sent.
    std::vector<std::pair<fs::path, std::string>> finished;
    if (sources.host != nullptr) {
        auto& shared = sources.host->shared();
        // Only paths and names are collected under the lock. The disk checks follow once it is
        // released, so a slow disk does not hold up others who need the state.
        std::lock_guard lock(shared.state_mutex);
        for (const auto& entry : shared.state.transfers) {
            const auto& t = entry.transfer;
            if (!t.incoming || t.state != state::TransferSnapshot::State::Done) continue;
            // Where the first file was saved, which a name already taken in the folder changes; the timeline
            // below holds where the others went.
            if (!t.saved_path.empty())
                finished.emplace_back(fs::path(t.saved_path), shared.state.device_name(t.device).value_or("Phone"));
        }
    }
    for (const auto& [path, from] : finished) add_recent_file(seen, files, path, from);
    if (files.size() < max_recent_files) {
        // No device is named, so files from every phone are listed, unlike the pictures above. The
        // query is skipped when the transfers already filled the list.
        if (auto page = timeline(sources.host, node.get(), core::store::TimelineKind::File, std::nullopt, 20)) {
            for (const auto& item : page->entries) {
                // A file sent to a phone is no received file: its target is where it lies on this PC.
                if (!item.entry.incoming) continue;
                for (const auto& line : lines_of(item.entry.target))
                    add_recent_file(seen, files, fs::path(line), item.entry.device_name);
            }
        }
    }
    // A folder file does not tell who sent it, so it is shown under the shelf phone's name.
    const std::string phone_name = phone && !phone->name.empty() ? phone->name : std::string("Phone");
    for (const auto& file : folder) {
        if (files.size() >= max_recent_files) break;
        add_recent_file(seen, files, file.path, phone_name);
    }

    // A missing clip or picture is written as null and a missing phone as empty strings, so QML
    // finds the same keys in each case.
    json out{{"currentClip", std::move(clip)},
             {"deviceId", phone ? phone->device.to_string() : std::string()},
             {"deviceName", phone ? phone->name : std::string()},
             {"hasDevice", phone.has_value()},
             {"latestPhoto", photo.item ? std::move(*photo.item) : json(nullptr)},
             {"latestScreenshot", screenshot.item ? std::move(*screenshot.item) : json(nullptr)},
             {"online", phone && phone->connected},
             {"recentFiles", std::move(files)}};
    // Names and clip texts may hold invalid UTF-8, on which the default handler would throw; this
    // one puts a replacement character there.
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace vellumtide::desktop::shelf
