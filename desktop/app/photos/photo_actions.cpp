// What the photos page does with whole photos: the viewer's full-size file, opening, copying, saving and
// deleting, and the photo transfers that carry the files here.
#include "photos/photo_browser.hpp"

#include "core_host/request_clients.hpp"
#include "core_host/core_host.hpp"
#include "base/i18n.hpp"
#include "base/logging.hpp"
#include "qt/appsupport.hpp"
#include "state/app_state.hpp"

#include "vellumtide/core/transfer/client.hpp"
#include "vellumtide/core/node/events.hpp"
#include "vellumtide/core/photos/client.hpp"
#include "vellumtide/core/requests/queries.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/files/local_file.hpp"

#include <sys/stat.h>

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>

#include <array>
#include <limits>
#include <system_error>

namespace vellumtide::desktop::photos {

namespace fs = std::filesystem;
namespace rq = core::requests;
using protocol::DeviceId;

namespace {

constexpr std::string_view log_target = "vellumtide_desktop::photos";
constexpr std::string_view context_name = "Photos";
// The lookups try these in order and stop at the first file there, so a "jpg" wins over a "png" of
// the same item. A full-size file cached under an extension not listed here would not be found
// again.
constexpr std::array<const char*, 5> full_extensions{"jpg", "jpeg", "png", "webp", "heic"};

std::string tr(std::string_view text, const std::vector<std::string>& args = {}) {
    return i18n::fill_args(i18n::tr(context_name, text), args);
}

// Tells a video from its id alone, for callers that may hold no item with a duration.
bool is_video_id(std::string_view id) { return id.starts_with("video:"); }

// True means that a regular file is there; whether it can be opened is not tested. The error code
// overload turns a missing file or a failing lookup into false instead of an exception.
bool readable(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// The path follows from device, id and extension alone, so a cached file can be found again
// without any entry in `full_files`. The id goes in as a hash, which keeps characters such as the
// colon of "video:" out of the name.
fs::path full_file(const fs::path& data_dir, const DeviceId& device, std::string_view id, std::string_view extension) {
    return device_cache_dir(data_dir, device) / ("full-" + id_hash(id) + "." + std::string(extension));
}

}  // namespace

void PhotoBrowser::toast(std::string text) const {
    // The services are optional callbacks: an empty one is skipped here, and the other uses in
    // this code test theirs too.
    if (m_services.toast) m_services.toast(std::move(text));
}

void PhotoBrowser::show_request_error(const core::RequestError& error) {
    using Kind = core::RequestError::Kind;
    // Only these two kinds get wording about photos; the rest goes to the shell's own error text,
    // or to the plain message when there is none.
    if (error.kind() == Kind::Denied) {
        toast(tr("The phone doesn't share photos or files with this PC."));
    } else if (error.kind() == Kind::Gone) {
        toast(tr("That photo isn't on the phone anymore."));
    } else {
        toast(m_services.error_text ? m_services.error_text(error) : error.message());
    }
}

// Registers a fetch before the phone is asked and starts its time limit. The returned number
// stands for the fetch until the phone names a transfer, which `fetch_named` then adds. `page`
// marks a fetch that shows as saving and that `cancel_fetch` may end; `quiet` silences the message
// when time runs out.
std::uint64_t PhotoBrowser::start_fetch(std::vector<std::string> items, bool page, bool quiet) {
    std::uint64_t number = 0;
    {
        std::lock_guard lock(m_mutex);
        number = m_state.next_fetch++;
        m_state.fetches.emplace(number, PhotoFetch{std::move(items), std::nullopt, false, page, quiet});
        if (page) m_state.saving = true;
    }
    notify();
    // A phone may accept and then never send: the fetch would hold its buttons for good.
    m_context.spawn([](std::shared_ptr<PhotoBrowser> self, std::uint64_t number) -> boost::asio::awaitable<void> {
        auto waiting = self->m_context.clock.sleep_for(self->m_limit);
        (void)co_await std::move(waiting);
        std::optional<std::string> transfer;
        bool quiet = false;
        {
            std::lock_guard lock(self->m_mutex);
            const auto found = self->m_state.fetches.find(number);
            // The limit is for a phone that stays silent: a fetch that has ended or is marked as
            // started is left alone.
            if (found == self->m_state.fetches.end() || found->second.started) co_return;
            transfer = found->second.transfer;
            quiet = found->second.quiet;
        }
        // The lock was let go after the check above, so the fetch may have ended meanwhile. Only
        // the one who really removes it goes on to cancel and speak.
        if (!self->end_fetch(number)) co_return;
        logging::log(log_target, logging::Level::Info, "the phone didn't send a photo in time",
                     {{"transfer", transfer.value_or("")}});
        // The phone may have named the transfer and still sent nothing. It is given up here as
        // well, so that a late file finds no action waiting.
        if (transfer) {
            self->m_transfers.abandon(*transfer, self->now_ms());
            self->cancel_transfer(*transfer);
        }
        if (!quiet) self->toast(tr("The phone didn't send the photo. Try again."));
    }(shared_from_this(), number));
    return number;
}

// Takes a fetch off the list and returns true only to the caller that removed it; a second call
// for the same number returns false. Callers rely on this to show one message for a fetch, or none
// after a cancel.
bool PhotoBrowser::end_fetch(std::uint64_t number) {
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_state.fetches.find(number);
        if (found == m_state.fetches.end()) return false;
        // Only a fetch made outside the page's own buttons, such as the viewer's, releases the
        // busy item, and only when it carried that item.
        if (!found->second.page && m_state.busy_item &&
            std::ranges::find(found->second.items, *m_state.busy_item) != found->second.items.end())
            m_state.busy_item.reset();
        m_state.fetches.erase(found);
        // Worked out anew instead of set to false, since another page fetch may still run: with
        // two saves under way, the end of the first leaves this true.
        m_state.saving = std::ranges::any_of(m_state.fetches, [](const auto& f) { return f.second.page; });
    }
    notify();
    return true;
}

// Ends the fetch that carries this transfer, if there is one. The number is taken out of the
// locked scope first because `end_fetch` locks the same mutex.
bool PhotoBrowser::end_fetch_of(const std::string& transfer) {
    std::optional<std::uint64_t> number;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [n, fetch] : m_state.fetches)
            if (fetch.transfer == transfer) number = n;
    }
    return number && end_fetch(*number);
}

// Joins the phone's answer to the fetch that asked for it. If the files are already here, `expect`
// hands back the action with them and it runs at once; otherwise nothing more happens in this
// call.
void PhotoBrowser::fetch_named(std::uint64_t number, const std::string& transfer, PhotoFileAction action) {
    bool live = false;
    {
        std::lock_guard lock(m_mutex);
        // A missing number means the fetch ended before the answer came, by a cancel or by the
        // time limit, and the transfer must then be stopped instead of awaited.
        if (const auto found = m_state.fetches.find(number); found != m_state.fetches.end()) {
            found->second.transfer = transfer;
            live = true;
        }
    }
    if (!live) {
        // Cancelled or given up while the phone was still answering.
        m_transfers.abandon(transfer, now_ms());
        cancel_transfer(transfer);
        return;
    }
    auto run = m_transfers.expect(transfer, std::move(action), now_ms());
    if (!run) return;
    // The phone sent the photo before it named the transfer, so its file was announced as a received one: that
    // notice goes, as the photo now has a use of its own.
    if (!std::holds_alternative<action::Keep>(run->action) && !run->files.empty() && m_services.remove_toast)
        m_services.remove_toast(received_files_group, run->files.front().string());
    // `true` says that the files were already announced as received, which makes a copy keep its
    // file instead of removing it.
    run_file_action(transfer, std::move(run->action), std::move(run->files), true);
}

// Ends the page's fetches that carry the item, or all of the page's fetches when the item is
// empty. A fetch ends as a whole: cancelling "b" also stops "a" and "c" if they were asked for
// together. The viewer's own fetches are not touched.
void PhotoBrowser::cancel_fetch(const std::string& item) {
    std::vector<std::string> transfers;
    bool ended = false;
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_state.fetches, [&](const auto& entry) {
            const auto& fetch = entry.second;
            if (!fetch.page || (!item.empty() && std::ranges::find(fetch.items, item) == fetch.items.end())) return false;
            // Transfers are only noted here and cancelled after the lock is released. A fetch with
            // no transfer yet needs no entry: when the phone's answer comes, `fetch_named` finds
            // the number gone and cancels then.
            if (fetch.transfer) transfers.push_back(*fetch.transfer);
            ended = true;
            return true;
        });
        m_state.saving = std::ranges::any_of(m_state.fetches, [](const auto& f) { return f.second.page; });
    }
    if (!ended) return;
    notify();
    for (const auto& transfer : transfers) {
        m_transfers.abandon(transfer, now_ms());
        cancel_transfer(transfer);
    }
}

void PhotoBrowser::cancel_transfer(const std::string& transfer) {
    auto transfers = m_context.client<core::transfer::Client>();
    if (!transfers) return;
    // The client and the id are passed as coroutine parameters, not captured: parameters live in
    // the coroutine's frame, while captures would die with the temporary lambda at the end of this
    // statement. The other spawned coroutines here follow the same rule.
    m_context.spawn([](std::shared_ptr<const core::transfer::Client> transfers,
                       std::string id) -> boost::asio::awaitable<void> {
        // One that has not begun here is cancelled when it does (`take_abandoned`).
        (void)transfers->cancel_queued_send(id);
        co_return;
    }(std::move(transfers), transfer));
}

// Finds the full-size file of an item of the page's phone, first by the remembered path, then by
// the cache names on disk. It takes the mutex itself, so it must not be called with the lock held.
std::optional<fs::path> PhotoBrowser::local_file(const std::string& id) {
    std::optional<DeviceId> device;
    std::optional<fs::path> known;
    {
        std::lock_guard lock(m_mutex);
        device = m_state.device;
        if (const auto found = m_state.full_files.find(id); found != m_state.full_files.end()) known = found->second;
    }
    // A remembered path is tested again, as the file may have been moved or deleted since.
    if (known && readable(*known)) return known;
    if (!device) return std::nullopt;
    for (const auto* extension : full_extensions) {
        auto path = full_file(m_context.data_dir, *device, id, extension);
        if (!readable(path)) continue;
        std::lock_guard lock(m_mutex);
        // The page may have changed phones while the disk was searched. The path is still right
        // for the caller, but it must not enter the other phone's map.
        if (m_state.device == device) m_state.full_files.insert_or_assign(id, path);
        return path;
    }
    return std::nullopt;
}

// Gets the full-size photo for the viewer without waiting for it: the path appears in `full_files`
// once the file has come. Videos are left out, known by their id or by a duration in the item
// list.
void PhotoBrowser::ensure_full(const std::string& id) {
    if (id.empty() || is_video_id(id)) return;
    std::optional<DeviceId> device;
    bool video = false;
    {
        std::lock_guard lock(m_mutex);
        device = m_state.device;
        const auto found = std::ranges::find(m_state.items, id, &PhotoItem::id);
        video = found != m_state.items.end() && found->duration.has_value();
    }
    if (video || !device || local_file(id)) {
        // `local_file` may just have added a path found on disk, and this is what tells listeners
        // about it.
        notify();
        return;
    }
    // Set before the request so that every way the fetch can end finds it to clear. This works
    // because the request is not a page request, the only kind for which `end_fetch` resets the
    // busy item.
    change([&](PhotoViewState& s) { s.busy_item = id; });
    request_item(*device, id, action::Cache{*device, id}, false);
}

// Opens the file at once if it is here, otherwise asks the phone and opens it on arrival. The
// request counts as the page's own, so it shows as saving and can be cancelled.
void PhotoBrowser::open_item(const std::string& id) {
    if (id.empty()) return;
    if (auto file = local_file(id)) {
        if (m_services.open_file) m_services.open_file(*file);
        return;
    }
    const auto device = with_state([](const PhotoViewState& s) { return s.device; });
    if (!device) return;
    request_item(*device, id, action::Open{id}, true);
}

namespace {

/// The first of the item's full-size cache files that is there, in the order they are looked for.
std::optional<fs::path> cached_full(const fs::path& data_dir, const DeviceId& device, std::string_view id) {
    // Reads nothing from the page's state, so it also serves a phone that the page is not showing.
    for (const auto* extension : full_extensions)
        if (auto path = full_file(data_dir, device, id, extension); readable(path)) return path;
    return std::nullopt;
}

/// The newest photo of the phone that the timeline still finds on this PC: the first line of the targets of its
/// ten newest photo rows, the first that is there.
std::optional<fs::path> timeline_fallback(core_host::CoreHost& host, const DeviceId& device) {
    const auto photos = client_of<core::photos::Client>(host);
    if (!photos) return std::nullopt;
    rq::TimelineQuery query;
    query.limit = 10;
    query.device = device;
    query.kind = core::store::TimelineKind::Photo;
    const auto page = photos->timeline_page(std::move(query));
    // A failed query counts as no photo found; the caller has other ways to go on.
    if (!page) return std::nullopt;
    for (const auto& row : page->entries) {
        std::string_view target = row.entry.target;
        // A row with several files holds one path a line: "/a/1.jpg\n/a/2.jpg" gives "/a/1.jpg".
        // Without a line break `find` returns npos and the whole text is kept.
        target = target.substr(0, target.find('\n'));
        if (target.ends_with('\r')) target.remove_suffix(1);
        if (target.empty()) continue;
        if (fs::path path(target); readable(path)) return path;
    }
    return std::nullopt;
}

}  // namespace

// Opens the newest photo by the shortest way there is: the first item of the page if it shows this
// phone, otherwise the phone's own answer. The newest photo still on this PC stands in when the
// phone isn't connected or reports no photos.
void PhotoBrowser::open_latest(const DeviceId& device) {
    // The newest item of the page's phone, when the page holds that phone's items.
    std::optional<std::string> latest;
    {
        std::lock_guard lock(m_mutex);
        // The list is taken to be newest first, so its front is the latest photo.
        if (m_state.device == device && !m_state.items.empty()) latest = m_state.items.front().id;
    }
    if (latest) {
        if (auto file = local_file(*latest)) {
            if (m_services.open_file) m_services.open_file(*file);
            return;
        }
        if (!m_context.client<core::photos::Client>()) return;
        toast(tr("Opening latest photo…"));
        // Not a page request, so it neither shows as saving nor ends with the page's cancel.
        request_item(device, *latest, action::Open{*latest}, false);
        return;
    }
    if (!m_context.client<core::photos::Client>()) return;
    // Looked up before the connection is checked, because both the offline case and an empty
    // answer from the phone use it.
    auto fallback = timeline_fallback(m_context.host, device);
    bool connected = false;
    {
        auto& shared = m_context.state().shared();
        // Only the yes or no is taken out under the shared lock, so no toast or opening happens
        // while it is held.
        std::lock_guard lock(shared.state_mutex);
        for (const auto& d : shared.state.devices)
            if (d.device == device) connected = std::holds_alternative<core::node::LinkConnected>(d.link);
    }
    if (!connected) {
        if (fallback && m_services.open_file) m_services.open_file(*fallback);
        else if (!fallback) toast(tr("The phone isn't connected right now."));
        return;
    }
    toast(tr("Opening latest photo…"));
    m_context.spawn([](std::shared_ptr<PhotoBrowser> self, DeviceId device,
                       std::optional<fs::path> fallback) -> boost::asio::awaitable<void> {
        // Starts out as the offline error, so a client that has gone by now is reported like any
        // other failed request.
        std::expected<std::vector<PhotoItem>, core::RequestError> newest = std::unexpected(core::RequestError::offline());
        if (auto photos = self->m_context.client<core::photos::Client>()) {
            auto asking = photos->photo_items(device, std::nullopt, std::nullopt, 1);
            newest = co_await std::move(asking);
        }
        // A failed request is reported and the older local photo is not opened in its place.
        if (!newest) {
            self->show_request_error(newest.error());
            co_return;
        }
        if (newest->empty()) {
            if (fallback && self->m_services.open_file) self->m_services.open_file(*fallback);
            else if (!fallback) self->toast(tr("No recent photos found on the phone."));
            co_return;
        }
        const std::string item = newest->front().id;
        // Uses `cached_full` and not `local_file`, which looks only under the page's phone; this
        // device may be another one.
        if (auto cached = cached_full(self->m_context.data_dir, device, item)) {
            if (self->m_services.open_file) self->m_services.open_file(*cached);
            co_return;
        }
        self->request_item(device, item, action::Open{item}, false);
    }(shared_from_this(), device, std::move(fallback)));
}

// Runs an action on an item named by text, whatever phone the page shows. Malformed targets and
// unknown actions are dropped without a message.
void PhotoBrowser::item_action(std::string_view target, std::optional<std::string_view> action) {
    // Split at the first space only, so the item may hold spaces itself: after the device id and
    // one space, "img 7" stays the item "img 7".
    const auto space = target.find(' ');
    if (space == std::string_view::npos) return;
    const auto device = DeviceId::from_str(std::string(target.substr(0, space)));
    std::string item(target.substr(space + 1));
    if (!device || item.empty()) return;
    PhotoFileAction chosen;
    // No action at all means open, unlike an unknown name, which does nothing.
    if (!action) {
        chosen = action::Open{item};
    } else if (*action == "save") {
        chosen = action::Keep{};
    } else if (*action == "copy") {
        // `false` leaves out the "Copied to clipboard." toast; a failed copy is still reported.
        chosen = action::Copy{false, item};
    } else {
        return;
    }
    if (!m_context.client<core::photos::Client>()) return;
    request_item(*device, std::move(item), std::move(chosen), false);
}

// True when a drag would have to make do with less than the full photo, as none is on this PC yet.
// Videos, an empty id and a page without a phone give false, since no full photo would come for
// them.
bool PhotoBrowser::drag_waits_for_full(const std::string& id) {
    if (id.empty() || is_video_id(id)) return false;
    {
        std::lock_guard lock(m_mutex);
        if (!m_state.device) return false;
        for (const auto& item : m_state.items)
            if (item.id == id && item.duration) return false;
    }
    // Called after the locked scope, as `local_file` takes the same mutex.
    return !local_file(id);
}

// The same as `drag_file` for a phone the page may not be showing. For the page's own phone it
// hands over to `drag_file`, which knows the item's real name; for another phone only the cache on
// disk is used and the name is made from the id's hash.
std::optional<fs::path> PhotoBrowser::drag_file_of(const DeviceId& device, const std::string& id) {
    if (id.empty()) return std::nullopt;
    if (with_state([&](const PhotoViewState& s) { return s.device == device; })) return drag_file(id);
    for (const auto* extension : full_extensions) {
        const auto whole = full_file(m_context.data_dir, device, id, extension);
        if (readable(whole)) return drag_copy(whole, "photo-" + id_hash(id) + "." + extension, false);
    }
    const auto preview = thumb_file(m_context.data_dir, device, id);
    if (!readable(preview)) return std::nullopt;
    return drag_copy(preview, "photo-" + id_hash(id) + ".jpg", true);
}

// Gives a file to drag: the full photo if it is here, otherwise the thumbnail, marked as a
// preview. It never asks the phone, so with neither on disk the result is empty.
std::optional<fs::path> PhotoBrowser::drag_file(const std::string& id) {
    if (id.empty()) return std::nullopt;
    std::string name;
    std::optional<DeviceId> device;
    std::optional<fs::path> thumb;
    {
        std::lock_guard lock(m_mutex);
        device = m_state.device;
        for (const auto& item : m_state.items)
            if (item.id == id) name = item.name;
        if (const auto found = m_state.thumbs.find(id); found != m_state.thumbs.end()) thumb = found->second;
    }
    // The ".jpg" is only a placeholder, as `drag_copy` puts the carried file's own extension in
    // its place.
    if (name.empty()) name = "photo-" + id_hash(id) + ".jpg";
    auto source = local_file(id);
    bool preview = false;
    if (!source) {
        // The map may lack the thumbnail or name one that is gone, so its usual place in the cache
        // is tried before giving up.
        if (!thumb || !readable(*thumb)) thumb = device ? std::optional(thumb_file(m_context.data_dir, *device, id)) : std::nullopt;
        if (!thumb || !readable(*thumb)) return std::nullopt;
        source = thumb;
        preview = true;
    }
    return drag_copy(*source, name, preview);
}

// Places the file under a readable name in the private drag folder and returns that path, or
// nothing if the folder or the copy can't be made. The source itself is left in place.
std::optional<fs::path> PhotoBrowser::drag_copy(const fs::path& from, const std::string& name, bool preview) {
    const auto* source = &from;
    std::string extension = source->extension().string();
    // `extension()` includes the dot, which is taken off: ".png" becomes "png".
    if (!extension.empty()) extension.erase(0, 1);
    if (extension.empty()) extension = "jpg";
    // The phone's name without its own extension, then the extension of the file carried.
    std::string file_name = safe_file_name(name, extension);
    // The safe name "IMG_1.heic" is cut to "IMG_1"; a thumbnail carried as "jpg" then gives "IMG_1
    // (preview).jpg", so the name matches the bytes and not the original on the phone.
    if (const auto dot = file_name.find('.'); dot != std::string::npos) file_name.erase(dot);
    file_name += (preview ? " (preview)." : ".") + extension;

    const auto folder = drag_dir(m_context.data_dir);
    std::error_code error = platform::files::make_private_folder(folder);
    if (error) {
        logging::log(log_target, logging::Level::Warn, "can't make the drag folder", {{"error", error.message()}});
        return std::nullopt;
    }
    const auto target = folder / file_name;
    // Only the latest drag's file is kept: the folder never grows past one file.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        // The source may lie in this folder itself and must survive the clearing. A file that
        // can't be removed doesn't stop the drag.
        if (it->path() != *source) fs::remove_all(it->path(), ignored);
    }
    if (target == *source) return target;
    // A link shares its file's mode: only the program's own private copy is linked, a file of the user's (a saved
    // photo) is copied and the copy made private.
    struct stat source_info {};
    // The mask 077 covers the rights of group and others: mode 0600 leaves 0 and may be linked,
    // mode 0644 leaves 044 and is copied. If `stat` fails the file counts as not private.
    const bool private_source = ::stat(source->c_str(), &source_info) == 0 && (source_info.st_mode & 077) == 0;
    if (private_source) fs::create_hard_link(*source, target, error);
    // A link can also fail for a private file, for instance across file systems, and the copy then
    // takes over with the link's error cleared.
    if (!private_source || error) {
        error.clear();
        fs::copy_file(*source, target, fs::copy_options::overwrite_existing, error);
        // The copy may carry over the source's wider rights, so they are replaced by read and
        // write for the owner alone. If that fails the drag gets no file.
        if (!error) fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, error);
        if (error) {
            logging::log(log_target, logging::Level::Warn, "can't make the drag file", {{"error", error.message()}});
            return std::nullopt;
        }
    }
    return target;
}

// Copies a photo to the clipboard, from the local file if there is one, else after fetching it.
// Videos are left out because the clipboard gets a decoded image.
void PhotoBrowser::copy_item(const std::string& id) {
    if (id.empty() || is_video_id(id)) return;
    if (auto file = local_file(id)) {
        // The local file is in the cache or was saved by the user, so it is not removed after the
        // copy.
        copy_to_clipboard(*file, false, true);
        return;
    }
    const auto device = with_state([](const PhotoViewState& s) { return s.device; });
    if (!device) return;
    request_item(*device, id, action::Copy{true, id}, true);
}

// The common way to ask the phone for one item: register the fetch, send the request, then give
// the named transfer and the action to `fetch_named`. Only a fetch for the cache is quiet, as the
// viewer did not ask by a button.
void PhotoBrowser::request_item(const DeviceId& device, std::string item, PhotoFileAction action, bool page_request) {
    const auto number = start_fetch({item}, page_request, std::holds_alternative<action::Cache>(action));
    m_context.spawn([](std::shared_ptr<PhotoBrowser> self, DeviceId device, std::string item, PhotoFileAction action,
                       std::uint64_t number) -> boost::asio::awaitable<void> {
        std::expected<std::string, core::RequestError> sent = std::unexpected(core::RequestError::offline());
        // A copy's file goes once it is on the clipboard, a viewer's into the cache: neither leaves a timeline
        // row that would name a file gone.
        const bool hidden = std::holds_alternative<action::Copy>(action) || std::holds_alternative<action::Cache>(action);
        if (auto photos = self->m_context.client<core::photos::Client>()) {
            auto asking = photos->request_photos(device, item);
            sent = co_await std::move(asking);
        }
        // Done before `fetch_named`, which may run the action at once and so move or remove the
        // file.
        if (sent && hidden) {
            if (const auto services = self->m_context.host.records().services)
                services->get().transfers->hide_from_timeline(device, *sent);
        }
        if (sent) {
            self->fetch_named(number, *sent, std::move(action));
            co_return;
        }
        // Frees the buttons on failure, and tells by its result whether the fetch was still
        // wanted.
        const bool live = self->end_fetch(number);
        if (std::holds_alternative<action::Cache>(action)) {
            // The viewer keeps its thumbnail; nothing is said.
            logging::log(log_target, logging::Level::Debug, "can't fetch full photo for viewer",
                         {{"error", sent.error().message()}});
            co_return;
        }
        // A fetch cancelled meanwhile says nothing more.
        if (live) self->show_request_error(sent.error());
    }(shared_from_this(), device, std::move(item), std::move(action), number));
}

// Saves items as one fetch. A folder given here is remembered for later saves; without one the
// remembered folder is used, and if there is none either, the files stay where the transfer put
// them.
void PhotoBrowser::save_items(std::vector<std::string> ids, std::optional<fs::path> folder) {
    std::erase_if(ids, [](const std::string& id) { return id.empty(); });
    std::optional<DeviceId> device;
    {
        std::lock_guard lock(m_mutex);
        if (folder) m_state.save_folder = folder;
        if (!folder) folder = m_state.save_folder;
        device = m_state.device;
    }
    notify();
    // Comes after the folder was stored and announced, so the choice is kept even with no phone or
    // nothing to save.
    if (!device || ids.empty()) return;
    const auto number = start_fetch(ids, true);
    m_context.spawn([](std::shared_ptr<PhotoBrowser> self, DeviceId device, std::vector<std::string> ids,
                       std::optional<fs::path> folder, std::uint64_t number) -> boost::asio::awaitable<void> {
        std::expected<std::string, core::RequestError> sent = std::unexpected(core::RequestError::offline());
        auto photos = self->m_context.client<core::photos::Client>();
        if (photos) {
            // Sending needs a live session with the phone; without one the save ends with the
            // offline error.
            if (auto session = photos->live_session(device)) {
                auto asking = photos->send_photos(std::move(session), ids);
                sent = co_await std::move(asking);
            } else {
                sent = std::unexpected(core::RequestError::offline());
            }
        }
        if (sent) {
            // The ids travel with the action so that `save_files` can match them to the files,
            // which is why they were not moved into `send_photos`.
            self->fetch_named(number, *sent, action::SaveTo{std::move(folder), std::move(ids), device});
            co_return;
        }
        if (self->end_fetch(number)) self->show_request_error(sent.error());
    }(shared_from_this(), *device, std::move(ids), std::move(folder), number));
}

void PhotoBrowser::choose_save_folder(fs::path folder) {
    change([&](PhotoViewState& s) { s.save_folder = std::move(folder); });
}

// Deletes items on the phone in chunks, one after another, then reloads the list. Success shows no
// toast; the reloaded page is the answer.
void PhotoBrowser::delete_items(std::vector<std::string> ids) {
    std::erase_if(ids, [](const std::string& id) { return id.empty(); });
    const auto device = with_state([](const PhotoViewState& s) { return s.device; });
    if (!device) return;
    m_context.spawn([](std::shared_ptr<PhotoBrowser> self, DeviceId device,
                       std::vector<std::string> ids) -> boost::asio::awaitable<void> {
        // Counted before the ids are checked, so one that `valid_ids` leaves out still counts as
        // asked for: of 5 ids with 4 deleted the toast says "Deleted 4 of 5."
        const auto requested = ids.size();
        const auto valid = core::photos::valid_ids(std::move(ids), std::numeric_limits<std::size_t>::max());
        std::optional<core::RequestError> failed;
        std::uint64_t total = 0;
        auto photos = self->m_context.client<core::photos::Client>();
        if (!photos) failed = core::RequestError::offline();
        // The first failed chunk ends the loop, but earlier chunks stay deleted. If `delete_chunk`
        // were 100, 250 ids would go as 100, 100 and 50, with `std::min` cutting the last one
        // short.
        for (std::size_t at = 0; !failed && at < valid.size(); at += delete_chunk) {
            std::vector<std::string> chunk(valid.begin() + static_cast<std::ptrdiff_t>(at),
                                           valid.begin() + static_cast<std::ptrdiff_t>(std::min(valid.size(), at + delete_chunk)));
            auto asking = photos->delete_photos(device, std::move(chunk));
            auto deleted = co_await std::move(asking);
            if (!deleted) {
                failed = deleted.error();
            } else {
                total += *deleted;
            }
        }
        if (failed) {
            self->show_request_error(*failed);
        } else if (total < requested) {
            // A success that deleted fewer than asked means that the phone refused some; none at
            // all points to the missing permission, so that case explains it.
            if (total > 0) {
                self->toast(tr("Deleted %1 of %2.", {std::to_string(total), std::to_string(requested)}));
            } else {
                self->toast(tr("The phone kept them. Deleting from the PC needs All files access on the phone "
                               "(Android 11 or later)."));
            }
        }
        // Runs after a failure too, because some chunks may have been deleted before it.
        self->refresh();
    }(shared_from_this(), *device, std::move(ids)));
}

// Does what was wanted with the files of a finished transfer. Each branch also ends the fetch, or
// its buttons would stay held. `announced` says that the user was already told about the received
// file.
void PhotoBrowser::run_file_action(const std::string& transfer, PhotoFileAction chosen, std::vector<fs::path> files,
                                   bool announced) {
    // A transfer without files has nothing to act on, and `Keep` leaves them where they were
    // received; both only end the fetch.
    if (files.empty() || std::holds_alternative<action::Keep>(chosen)) {
        end_fetch_of(transfer);
        return;
    }
    if (const auto* open = std::get_if<action::Open>(&chosen)) {
        change([&](PhotoViewState& s) {
            if (open->item) s.full_files.insert_or_assign(*open->item, files.front());
        });
        end_fetch_of(transfer);
        if (m_services.open_file) m_services.open_file(files.front());
        return;
    }
    if (const auto* copy = std::get_if<action::Copy>(&chosen)) {
        end_fetch_of(transfer);
        // A file the person was told is in Downloads (and may have opened or pasted since) is theirs to keep.
        if (announced)
            logging::log(log_target, logging::Level::Info, "photo copied, received file kept",
                         {{"transfer", transfer}});
        // The second argument removes the file after the copy, which is allowed only if nobody was
        // told about it.
        copy_to_clipboard(files.front(), !announced, copy->announce);
        return;
    }
    if (const auto* cache = std::get_if<action::Cache>(&chosen)) {
        // The name is built as `local_file` and `cached_full` look for it, so the photo is found
        // again even when the map no longer holds its path.
        const auto destination = full_file(m_context.data_dir, cache->device, cache->item, kept_extension(files.front()));
        const std::error_code ec = platform::files::make_private_folder(destination.parent_path());
        // If the folder or the move fails, the received path stays in use and the viewer still
        // gets its photo.
        fs::path kept = files.front();
        if (!ec && move_file(files.front(), destination)) {
            // Received with the user's usual mode; in the cache it is the program's own.
            std::error_code ignored;
            fs::permissions(destination, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ignored);
            kept = destination;
        }
        change([&](PhotoViewState& s) {
            // The page may show another phone by now. The file is in place on disk all the same,
            // but its path belongs only in its own phone's map.
            if (s.device == cache->device) s.full_files.insert_or_assign(cache->item, kept);
            if (s.busy_item == cache->item) s.busy_item.reset();
        });
        end_fetch_of(transfer);
        return;
    }
    // Only `SaveTo` is left at this point. `std::get` throws for any other alternative, so a new
    // kind of action needs its own branch above.
    save_files(transfer, std::get<action::SaveTo>(chosen), files);
    end_fetch_of(transfer);
}

// Moves received files to the chosen folder and tells how it went. `results` keeps one path for
// each file in the same order, the old path where a move failed, since the ids and the timeline
// row depend on it.
void PhotoBrowser::save_files(const std::string& transfer, const action::SaveTo& save,
                              const std::vector<fs::path>& files) {
    std::vector<fs::path> results;
    std::size_t failures = 0;
    std::string folder_text = "Downloads/Vellumtide";
    if (!save.folder) {
        results = files;
    } else {
        std::error_code ec;
        fs::create_directories(*save.folder, ec);
        for (const auto& file : files) {
            // The name the transfer saved it under is already checked; it is made safe again for this folder.
            const auto target = unique_file_path(*save.folder, safe_file_name(file.filename().string(), "jpg"));
            if (target == file) {
                results.push_back(target);
            } else if (move_file(file, target)) {
                results.push_back(target);
            } else {
                ++failures;
                results.push_back(file);
            }
        }
        folder_text = display_folder(*save.folder, m_services.home);
        // The row needs a change only if at least one file has a new path.
        if (results != files) retarget_timeline(save.device, transfer, results);
    }
    change([&](PhotoViewState& s) {
        // Ids and files are matched by position, which holds only if the counts agree. With 3 ids
        // and 2 files nobody can tell which is missing, so no path is recorded rather than a wrong
        // one.
        if (save.ids.size() == results.size()) {
            for (std::size_t i = 0; i < results.size(); ++i) s.full_files.insert_or_assign(save.ids[i], results[i]);
        }
    });
    // Any failure replaces the success message: 1 failed move out of 3 reads "1 of 3 couldn't be
    // moved", though the other two are in the new folder.
    if (failures > 0) {
        toast(tr("%1 of %2 couldn't be moved to %3. They're in Downloads/Vellumtide.",
                 {std::to_string(failures), std::to_string(results.size()), folder_text}));
    } else if (results.size() == 1) {
        toast(tr("Saved %1 to %2.", {results.front().filename().string(), folder_text}));
    } else {
        toast(tr("Saved %1 items to %2.", {std::to_string(results.size()), folder_text}));
    }
}

// Rewrites the timeline row of the transfer for the new paths. `files` must not be empty, as the
// title is taken from the first.
void PhotoBrowser::retarget_timeline(const DeviceId& device, const std::string& transfer,
                                     const std::vector<fs::path>& files) {
    // The transfer's row was written before its files were handed here; it now names where they went.
    if (!m_context.client<core::photos::Client>()) return;
    std::string target;
    std::uint64_t size = 0;
    for (const auto& file : files) {
        // One path a line, the form in which `timeline_fallback` reads a row's target back.
        if (!target.empty()) target += "\n";
        target += file.string();
        std::error_code ec;
        const auto bytes = fs::file_size(file, ec);
        // A file whose size can't be read adds nothing, so the sum may fall short but the row is
        // still updated.
        if (!ec) size += bytes;
    }
    // Titled as a received transfer is: the first name, then how many more.
    auto title = files.front().filename().string();
    // Three files starting with "a.jpg" give "a.jpg (+2 more)".
    if (files.size() > 1) title += " (+" + std::to_string(files.size() - 1) + " more)";
    const auto detail = files.size() == 1 ? std::string("Photo") : std::to_string(files.size()) + " photos";
    auto& host = m_context.host;
    // The change is announced only if the store reports a row updated for this transfer and
    // device.
    if (host.store().update_timeline_by_ref(transfer, device, core::store::TimelineKind::Photo, title, detail,
                                            target, size)) {
        host.emit_event(core::node::event::TimelineChanged{});
    }
}

// Puts the decoded picture on the clipboard. `remove_after` deletes the file once that is done,
// and `announce` covers only the success toast, so failures are told either way.
void PhotoBrowser::copy_to_clipboard(fs::path file, bool remove_after, bool announce) {
    // Read and decoded off the GUI thread, with the picture's claimed size checked first; only the finished
    // image crosses to the clipboard.
    m_context.spawn([](std::shared_ptr<PhotoBrowser> self, fs::path file, bool remove_after,
                       bool announce) -> boost::asio::awaitable<void> {
        // The path is copied into the task, not moved, because the step on the GUI thread still
        // needs it for the removal.
        auto decode = [file]() -> image::ImageResult<QImage> {
            using image::ImageError;
            QImageReader reader(QString::fromStdString(file.string()));
            const QSize size = reader.size();
            // `size()` reads the size without decoding the pixels, so an oversized picture is
            // turned down before memory is taken for it. When the format gives no size the check
            // is passed over and `read` decides.
            if (size.isValid() && (size.width() > max_clipboard_side || size.height() > max_clipboard_side)) {
                return std::unexpected(ImageError{ImageError::Kind::TooLarge, "the picture is too large"});
            }
            // Turns the picture as its stored orientation says, so a photo taken upright is not
            // pasted on its side. Both sides had the same limit, so the check above holds after a
            // quarter turn too.
            reader.setAutoTransform(true);
            QImage image = reader.read();
            if (image.isNull())
                return std::unexpected(ImageError{ImageError::Kind::Unreadable, reader.errorString().toStdString()});
            return image;
        };
        auto decoding = self->m_context.host.runtime().run_blocking(std::move(decode));
        auto image = co_await std::move(decoding);
        const auto failed = [&](const std::string& why) {
            logging::log(log_target, logging::Level::Warn, "can't copy a photo", {{"error", why}});
            // With `remove_after` the file has not been deleted at this point, and the message
            // tells the user where to find it.
            self->toast(remove_after ? tr("The photo couldn't be copied. It's in Downloads/Vellumtide.")
                                     : tr("The photo couldn't be copied to the clipboard."));
        };
        if (!image) {
            failed(image.error().message);
            co_return;
        }
        // Qt's clipboard belongs to the GUI thread, so this part is queued there. The captured
        // `self` keeps the browser alive until it runs.
        const bool queued = self->m_context.gui([self, file, remove_after, announce, picture = std::move(*image)] {
            auto* clipboard = QGuiApplication::clipboard();
            if (clipboard == nullptr) {
                logging::log(log_target, logging::Level::Warn, "can't copy a photo", {{"error", "no clipboard"}});
                self->toast(tr("The photo couldn't be copied to the clipboard."));
                return;
            }
            clipboard->setImage(picture);
            // Comes after `setImage`: the clipboard now holds the pixels and no longer needs the
            // file. If there was no clipboard the return above leaves the file in place.
            if (remove_after) {
                std::error_code ec;
                fs::remove(file, ec);
            }
            if (announce) self->toast(tr("Copied to clipboard."));
        });
        // With nothing queued the lambda never runs, so the failure has to be told from here.
        if (!queued) failed("no interface");
    }(shared_from_this(), std::move(file), remove_after, announce));
}

}  // namespace vellumtide::desktop::photos
