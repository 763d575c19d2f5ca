/*
 * Stores the app icons and pictures that come with phone notifications as files, and keeps the
 * tables in the application state that point to them. Incoming items go through save_icons and
 * save_pictures, which write files and touch no state, and record then enters the results and
 * prunes the tables. Files that lost their entry are handed back to the caller as paths, not
 * deleted there. Names are derived from the app or from the content, so restore_icons can find
 * icons again after a restart without a saved index.
 */
#include "notifications/notification_images.hpp"

#include "base/logging.hpp"

#include "vellumtide/files/local_file.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

namespace vellumtide::desktop::notification_images {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view target = "vellumtide_desktop::notifications";
constexpr std::array<std::uint8_t, 8> png_signature{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Borrows the text without copying, so the text must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::optional<std::string> read_file(const fs::path& path) {
    // A folder opens as a stream but throws on the first read: only a file is read.
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return content;
}

/// The phone's pictures are the user's alone: written through "<path>.tmp" with mode 0600.
std::expected<void, FileError> write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    if (auto written = platform::files::write_private(path, bytes); !written)
        return std::unexpected(FileError{FileError::Kind::Write, path, written.error()});
    return {};
}

// Title and text alone decide; a difference in any other field doesn't count here.
bool same_texts(const protocol::Notification& a, const protocol::Notification& b) {
    return a.title == b.title && a.text == b.text;
}

}  // namespace

// Passing an earlier result as `hash` continues it: hashing A and then B this way equals hashing A
// and B joined. The multiplication wraps modulo 2^64, which is well defined for unsigned values.
std::uint64_t fnv1a(std::span<const std::uint8_t> bytes, std::uint64_t hash) {
    for (const auto b : bytes) {
        hash ^= b;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

fs::path icons_dir(const fs::path& data_dir) { return data_dir / "cache" / "icons"; }
fs::path images_dir(const fs::path& data_dir) { return data_dir / "cache" / "images"; }

// Turns an app id into a name that can't leave the icon folder: separators become underscores and
// outer dots are cut. "com.app/x" gives "com.app_x.png", and "../é" becomes "..__" and then
// "__.png". The same id must give the same name in every run, or saved icons would not be found
// again.
std::string icon_file_name(std::string_view app) {
    std::string name;
    // Byte by byte, skipping the continuation bytes, so that one character of any length is one underscore.
    for (const char c : app) {
        const auto u = static_cast<unsigned char>(c);
        if ((u & 0xC0) == 0x80) continue;
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
        name.push_back(keep ? c : '_');
    }
    const auto first = name.find_first_not_of('.');
    // An empty id, or one made of dots alone, has nothing left to keep and gets a fixed name.
    if (first == std::string::npos) return "_.png";
    // For "..ab." the first kept position is 2 and the last is 3, so the length is 3 - 2 + 1 = 2
    // and "ab" remains.
    name = name.substr(first, name.find_last_not_of('.') - first + 1);
    return name + ".png";
}

std::optional<fs::path> lookup_icon(const fs::path& data_dir, std::string_view app) {
    auto path = icons_dir(data_dir) / icon_file_name(app);
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) return path;
    return std::nullopt;
}

// Fills the icon table from the files on disk, for apps named in the history, the known apps, the
// rules or the toggled groups, then deletes the other files in the folder. Load those parts of the
// state first: an app missing from all of them loses its icon. Returns the number of files
// deleted.
std::size_t restore_icons(const fs::path& data_dir, state::AppState& state) {
    std::set<std::string> apps;
    for (const auto& h : state.history) apps.insert(h.notification.app);
    for (const auto& [app, name] : state.notification_apps) apps.insert(app);
    for (const auto& [app, rule] : state.app_rules) apps.insert(app);
    apps.insert(state.toggled_groups.begin(), state.toggled_groups.end());
    std::set<std::string> kept;
    // Icons already in the table are protected as well, even when their app is in none of the sets
    // above.
    for (const auto& [app, path] : state.app_icons) kept.insert(path.filename().string());
    for (const auto& app : apps) {
        if (auto path = lookup_icon(data_dir, app)) {
            kept.insert(path->filename().string());
            // emplace leaves an existing entry as it is, so a path already in the table wins over
            // the one found here.
            state.app_icons.emplace(app, std::move(*path));
        }
    }
    // A phone inventing app ids leaves icons behind in every run; only the ones a row can show stay.
    std::size_t deleted = 0;
    std::error_code ec;
    // A missing folder sets the error code and the loop doesn't run. An error on a single entry
    // goes to its own code, so it skips that file without ending the walk.
    for (fs::directory_iterator it(icons_dir(data_dir), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_error;
        if (!it->is_regular_file(entry_error) || kept.contains(it->path().filename().string())) continue;
        if (fs::remove(it->path(), entry_error)) ++deleted;
    }
    return deleted;
}

std::string describe(const FileError& error) {
    switch (error.kind) {
        case FileError::Kind::NotPng: return "not a PNG";
        case FileError::Kind::Folder: return error.error.message();
        case FileError::Kind::Write: break;
    }
    return "can't write " + error.path.string() + ": " + error.error.message();
}

std::expected<fs::path, FileError> save_icon(const fs::path& data_dir, std::string_view app,
                                             std::span<const std::uint8_t> png) {
    // Checked before the folder is made, so data that isn't a PNG leaves nothing on disk. The size
    // test comes first because std::equal reads eight bytes from the input.
    if (png.size() < png_signature.size() || !std::equal(png_signature.begin(), png_signature.end(), png.begin()))
        return std::unexpected(FileError{FileError::Kind::NotPng, {}, {}});
    const auto folder = icons_dir(data_dir);
    std::error_code ec = platform::files::make_private_folder(folder);
    if (ec) return std::unexpected(FileError{FileError::Kind::Folder, folder, ec});
    auto path = folder / icon_file_name(app);
    // Phones can send the same icon again and again; identical bytes are left alone, which saves a
    // write.
    if (auto old = read_file(path); old && std::ranges::equal(bytes_of(*old), png)) return path;
    if (auto written = write_file(path, png); !written) return std::unexpected(written.error());
    return path;
}

// The name depends on the device, the notification key and the image bytes. A changed picture
// therefore gets a new path, and the same picture sent again gets the old one.
std::string picture_file_name(const protocol::DeviceId& device, std::string_view key,
                              std::span<const std::uint8_t> bytes) {
    auto hash = fnv1a(bytes_of(device.to_string()));
    hash = fnv1a(bytes_of(key), hash);
    hash = fnv1a(bytes, hash);
    // Sixteen hex digits, ".jpg" and the terminating zero take 21 bytes, so 24 are enough. Zero
    // padding keeps the names the same length.
    char name[24];
    std::snprintf(name, sizeof name, "%016llx.jpg", static_cast<unsigned long long>(hash));
    return name;
}

// An icon that can't be saved is logged and left out, and the rest still go through. An app with
// several items appears once for each of them.
std::vector<std::pair<std::string, fs::path>> save_icons(const std::vector<protocol::Notification>& items,
                                                         const fs::path& data_dir) {
    std::vector<std::pair<std::string, fs::path>> saved;
    for (const auto& n : items) {
        if (!n.icon) continue;
        auto path = save_icon(data_dir, n.app, *n.icon);
        if (!path) {
            logging::log(target, logging::Level::Debug, "can't save an app icon",
                         {{"app", n.app}, {"error", describe(path.error())}});
            continue;
        }
        saved.emplace_back(n.app, std::move(*path));
    }
    return saved;
}

// An item ends in one of three ways, and record relies on the difference: no image gives an entry
// without a path, a stored image gives one with its path, and a failed write gives no entry at
// all, so the earlier picture stays recorded.
std::vector<SavedPicture> save_pictures(const std::vector<protocol::Notification>& items,
                                        const protocol::DeviceId& device, const fs::path& folder) {
    std::vector<SavedPicture> saved;
    for (const auto& n : items) {
        if (!n.image) {
            saved.push_back({device, n.key, std::nullopt});
            continue;
        }
        const auto path = folder / picture_file_name(device, n.key, *n.image);
        std::error_code ec = platform::files::make_private_folder(folder);
        // Starts out as success, so a file that is already there counts as saved without being
        // written again. That holds because the name is derived from the content.
        std::expected<void, FileError> written;
        if (ec) written = std::unexpected(FileError{FileError::Kind::Folder, folder, ec});
        else if (!fs::exists(path, ec)) written = write_file(path, *n.image);
        if (!written) {
            logging::log(target, logging::Level::Debug, "can't save a notification picture",
                         {{"error", describe(written.error())}});
            continue;
        }
        saved.push_back({device, n.key, path});
    }
    return saved;
}

// Finds the items that repeat a listed notification but came without its picture, so that record
// keeps the picture it has. `listed` must be the list from before these items were added, or each
// would match itself.
std::vector<state::NotificationKey> unchanged_without_picture(const std::vector<protocol::Notification>& items,
                                                              const protocol::DeviceId& device,
                                                              const std::vector<state::NotificationEntry>& listed) {
    std::vector<state::NotificationKey> unchanged;
    for (const auto& n : items) {
        if (n.image) continue;
        const bool same = std::ranges::any_of(listed, [&](const state::NotificationEntry& e) {
            return e.device == device && e.notification.key == n.key && e.notification.when == n.when &&
                   same_texts(e.notification, n);
        });
        if (same) unchanged.emplace_back(device, n.key);
    }
    return unchanged;
}

// Enters the saved files in the tables, then drops entries nothing refers to any more. The
// returned paths are those whose entry was replaced or removed; no file is touched here.
std::vector<fs::path> record(state::AppState& state, const std::vector<std::pair<std::string, fs::path>>& icons,
                             const std::vector<SavedPicture>& pictures,
                             const std::vector<state::NotificationKey>& unchanged, const protocol::DeviceId& device,
                             const std::vector<protocol::Notification>& items) {
    for (const auto& [app, path] : icons) state.app_icons[app] = path;
    std::vector<fs::path> dropped;
    const auto drop = [&](std::map<state::NotificationKey, fs::path>::iterator it) {
        dropped.push_back(it->second);
        // Erasing invalidates the iterator, so callers go on with the returned one or look the key
        // up again.
        return state.notification_pictures.erase(it);
    };
    for (const auto& p : pictures) {
        const state::NotificationKey key{p.device, p.key};
        auto it = state.notification_pictures.find(key);
        if (p.path) {
            // An equal path means the same content came again; reporting it as dropped would hand
            // back a file that is still in use.
            if (it != state.notification_pictures.end() && it->second != *p.path) (void)drop(it);
            state.notification_pictures[key] = *p.path;
        } else if (it != state.notification_pictures.end() && std::ranges::find(unchanged, key) == unchanged.end()) {
            (void)drop(it);
        }
    }
    // A picture is kept while its notification is listed, in the history or arriving now; without this a phone
    // posting new keys without end would grow the table and the folder with it.
    std::set<state::NotificationKey> wanted;
    for (const auto& e : state.notifications) wanted.emplace(e.device, e.notification.key);
    for (const auto& h : state.history) wanted.emplace(h.device, h.notification.key);
    // The arriving items count too, since they may not be in the list yet and their new pictures
    // would be dropped at once.
    for (const auto& n : items) wanted.emplace(device, n.key);
    for (auto it = state.notification_pictures.begin(); it != state.notification_pictures.end();) {
        if (wanted.contains(it->first)) ++it;
        else it = drop(it);
    }
    // Over the limit, the icons of apps with nothing listed, in the history or arriving are all
    // dropped, not just the excess. Icons of shown apps stay, so the table can remain above the
    // limit.
    if (state.app_icons.size() > max_app_icons) {
        std::set<std::string> shown;
        for (const auto& e : state.notifications) shown.insert(e.notification.app);
        for (const auto& h : state.history) shown.insert(h.notification.app);
        for (const auto& n : items) shown.insert(n.app);
        std::erase_if(state.app_icons, [&](const auto& icon) {
            if (shown.contains(icon.first)) return false;
            dropped.push_back(icon.second);
            return true;
        });
    }
    return dropped;
}

}  // namespace vellumtide::desktop::notification_images
