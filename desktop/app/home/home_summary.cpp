/*
 * Keeps a digest per phone in the host's home feed and refreshes it from the phone when something
 * changes. Core events reach the stage, which asks `start_home_summary_fetch`; that checks link
 * and capabilities, claims the in-flight flags and spawns coroutines that end in a `store_home_*`
 * function or in `clear_flight`. A store that changes what is shown posts a notice to the window,
 * and the page then reads `home_summary`. Announced photos skip the listing request and are stored
 * directly. The feed's mutex guards the watched phone and all entries; it is not held across a
 * `co_await` or while the notice is sent.
 */
#include "home/home_summary.hpp"

#include "bridge/app.hpp"
#include "bridge/app_window.hpp"
#include "core_host/core_host.hpp"
#include "base/logging.hpp"
#include "base/os_text.hpp"
#include "photos/photo_browser.hpp"

#include "vellumtide/core/photos/events.hpp"
#include "vellumtide/files/atomic_file.hpp"
#include "vellumtide/files/local_file.hpp"


#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <vector>
#include <utility>

namespace vellumtide::desktop::home {
namespace {

namespace rq = core::requests;
namespace ev = core::node::event;
using protocol::DeviceId;

/// After a call ends the phone writes its call log a moment later.
constexpr std::chrono::milliseconds call_log_settle{650};

// The caller holds the feed's mutex, and the reference is good only while it does, since another
// thread may erase the entry. An existing entry is returned untouched; a new one gets its `device`
// filled in.
HomeFeedEntry& entry_of(HomeFeed& c, const DeviceId& device) {
    auto [at, added] = c.entries.try_emplace(device);
    if (added) at->second.device = device;
    return at->second;
}

/// Changes the phone's entry under the feed's lock and, when `change` answers that what it shows changed, tells
/// the home page after.
template <typename Change>
void change_entry(core_host::CoreHost& host, const DeviceId& device, Change change) {
    // Carried out of the inner block so that the notice goes out after the mutex is released. The
    // mutex is not recursive, so a reader of the digest running under it would block on itself.
    bool changed = false;
    {
        auto& c = host.app().home_feed();
        std::lock_guard lock(c.mutex);
        changed = change(entry_of(c, device));
    }
    if (changed) home_summary_changed(host);
}

bool blank(std::string_view text) { return ascii_trim(text).empty(); }

/// Clears the in-flight flag `flag` of the phone's entry, when it has one: a fetch that failed, said in the log
/// (the page shows no line for that kind; the next change or connection asks again).
void clear_flight(core_host::CoreHost& host, const DeviceId& device, bool HomeFeedEntry::* flag, std::string_view what,
                  const core::RequestError& error) {
    logging::log("vellumtide_desktop::home", logging::Level::Warn, "home digest fetch failed",
                 {{"device", device.short_form()}, {"kind", std::string(what)}, {"error", error.message()}});
    // Looks the entry up instead of using `entry_of`, so a failure that arrives after the phone
    // was removed does not bring its digest back. The loaded flag is left as it was: a kind that
    // never loaded is asked for again by the next unforced start.
    auto& c = host.app().home_feed();
    std::lock_guard lock(c.mutex);
    if (auto found = c.entries.find(device); found != c.entries.end()) found->second.*flag = false;
}

// Going through `QUrl` escapes characters that mean something in a URL: a `#` in a folder name
// stays part of the path instead of starting a fragment.
std::string file_url(const std::filesystem::path& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path.string())).toString().toStdString();
}

/// Writes a phone's thumbnail, checked and re-encoded, to `path` through a part file; false when it is refused
/// or cannot be written. Blocking.
bool keep_thumbnail(std::span<const std::uint8_t> bytes, const std::filesystem::path& path) {
    // Checked before the disk is touched, so refused bytes leave neither a folder nor a part file
    // behind.
    auto checked = photos::checked_thumbnail(bytes);
    if (!checked) return false;
    // A truthy result here is an error, the opposite sense of the check above.
    if (platform::files::make_private_folder(path.parent_path())) return false;
    auto temporary = path;
    // `+=` appends to the file name itself, so `a.jpg` becomes `a.jpg.part` beside it; `/=` would
    // name a child of it.
    temporary += ".part";
    return platform::files::save_atomically(path, *checked, platform::files::SaveOptions(0600, temporary)).has_value();
}

// The device is taken by value because the coroutine outlives the call that spawned it; the host
// is only referenced and has to outlive the coroutine. Both branches clear `threads_in_flight`,
// without which no further conversation fetch would start on this connection.
boost::asio::awaitable<void> fetch_home_threads(core_host::CoreHost& host, std::shared_ptr<core::node::Node> node,
                                                DeviceId device) {
    // The limit also bounds the digest: unread messages in conversations beyond the newest 40 are
    // not counted.
    auto threads = co_await rq::sms_threads(std::move(node), device, home_threads_limit);
    if (threads) {
        store_home_threads(host, device, *threads);
    } else {
        clear_flight(host, device, &HomeFeedEntry::threads_in_flight, "threads", threads.error());
    }
}

// Works like `fetch_home_threads`, for the call log: missed calls are counted among the 25 entries
// asked for, not over the phone's whole log.
boost::asio::awaitable<void> fetch_home_calls(core_host::CoreHost& host, std::shared_ptr<core::node::Node> node,
                                              DeviceId device) {
    auto calls = co_await rq::call_log(std::move(node), device, home_calls_limit, std::nullopt);
    if (calls) {
        store_home_calls(host, device, *calls);
    } else {
        clear_flight(host, device, &HomeFeedEntry::calls_in_flight, "calls", calls.error());
    }
}

// Stores the newest photo in two steps, first without and then with its thumbnail, so the page
// need not wait for the image. Only the listing decides whether the fetch failed; a missing,
// refused or unwritable thumbnail leaves the photo named but without a picture.
boost::asio::awaitable<void> fetch_latest_photo(core_host::CoreHost& host, std::shared_ptr<core::node::Node> node,
                                                DeviceId device) {
    auto items = co_await rq::photo_items(node, device, std::nullopt, std::nullopt, 1);
    if (!items) {
        clear_flight(host, device, &HomeFeedEntry::photos_in_flight, "photos", items.error());
        co_return;
    }
    if (items->empty()) {
        // An empty listing is an answer, not a failure: it clears the photo shown before and marks
        // the kind as loaded.
        store_home_photo(host, device, std::nullopt, {});
        co_return;
    }
    // Named at once; its thumbnail follows from the photos page's cache, or from the phone into that cache.
    const auto newest = items->front();
    // This store already clears `photos_in_flight`, which is why the early returns below need not
    // call `clear_flight`.
    store_home_photo(host, device, newest, {});
    const auto path = photos::thumb_file(host.data_dir(), device, newest.id);
    std::error_code ec;
    // The `error_code` overload does not throw; a path that cannot be examined counts as not
    // cached, and the thumbnail is asked for.
    if (!std::filesystem::is_regular_file(path, ec)) {
        auto asking = rq::photo_thumbnails(node, device, std::vector<std::string>{newest.id});
        auto thumbs = co_await std::move(asking);
        if (!thumbs) co_return;
        // Matched by id rather than taken from the front, so an answer without this photo's
        // thumbnail ends here.
        const auto found = std::ranges::find(*thumbs, newest.id, &core::photos::PhotoThumb::id);
        if (found == thumbs->end()) co_return;
        // Checked and decoded off the runtime's threads, like every thumbnail the photos page keeps.
        auto store = [bytes = std::move(found->data), path] { return keep_thumbnail(bytes, path); };
        auto storing = host.runtime().run_blocking(std::move(store));
        if (!co_await std::move(storing)) co_return;
    }
    store_home_photo(host, device, newest, file_url(path));
}

/// The preview of a photo the phone announced, checked and decoded like every thumbnail, goes into the photos
/// cache off the runtime's threads; the digest then shows it, unless a newer photo took its place meanwhile.
boost::asio::awaitable<void> keep_pushed_thumbnail(core_host::CoreHost& host, DeviceId device, std::string id,
                                                   std::vector<std::uint8_t> bytes) {
    // The path is worked out before the bytes are moved into the blocking task, and copied into
    // it, because it is needed again for the URL afterwards.
    const auto path = photos::thumb_file(host.data_dir(), device, id);
    auto store = [bytes = std::move(bytes), path] { return keep_thumbnail(bytes, path); };
    auto storing = host.runtime().run_blocking(std::move(store));
    if (!co_await std::move(storing)) co_return;
    {
        auto& c = host.app().home_feed();
        std::lock_guard lock(c.mutex);
        // The phone may have been removed while the file was written, so the entry is looked up
        // and not created. Either way the file stays in the cache, where a later
        // `fetch_latest_photo` finds it.
        const auto found = c.entries.find(device);
        if (found == c.entries.end() || found->second.photo_id != id) co_return;
        found->second.photo_thumb_url = file_url(path);
    }
    home_summary_changed(host);
}

boost::asio::awaitable<void> delayed_home_refresh(core_host::CoreHost& host, DeviceId device) {
    // The home page may turn to another phone during the wait. `start_home_summary_fetch` checks
    // the watched phone again afterwards, so such a refresh then asks nothing.
    auto& clock = host.clock();
    (void)co_await clock.sleep_for(std::chrono::duration_cast<platform::runtime::Clock::duration>(call_log_settle));
    start_home_summary_fetch(host, device, false, true, false);
}

// True only for the moment of the call, as the lock is gone on return. That is enough to skip
// needless work; `start_home_summary_fetch` repeats the test under the lock it claims the flags
// with. While the page is hidden `watched` is empty and equals no device.
bool watched(core_host::CoreHost& host, const DeviceId& device) {
    auto& c = host.app().home_feed();
    std::lock_guard lock(c.mutex);
    return c.watched == device;
}

// Turns core events into fetches, one `on` overload for each event it cares about. It holds the
// host by reference and must not outlive it.
class HomeSummaryStage final : public core_host::EventStage {
public:
    HomeSummaryStage(core_host::CoreHost& host, std::shared_ptr<const ShelfOpenFlag> shelf_open)
        : m_host(host), m_shelf_open(std::move(shelf_open)) {}
    void after_apply(const core::node::NodeEvent& event) override {
        std::visit([this](const auto& e) { on(e); }, event);
    }

private:
    void on(const ev::PeerRemoved& e) {
        // Forgotten here too, so that the same phone, if it comes back, counts as newly connected.
        m_linked.erase(e.peer);
        auto& c = m_host.app().home_feed();
        std::lock_guard lock(c.mutex);
        c.entries.erase(e.peer);
    }
    void on(const ev::PeerLink& e) {
        if (std::holds_alternative<core::node::LinkConnected>(e.state)) {
            // A new connection asks for everything again; a connection that only changed its path (reported
            // as connected once more) asks for nothing it holds.
            const bool fresh = m_linked.insert(e.peer).second;
            // The first connected report inserts the phone, so `fresh` is true and all three kinds
            // are forced. A second report without a drop between finds it there, and only kinds
            // never loaded are fetched.
            if (watched(m_host, e.peer)) start_home_summary_fetch(m_host, e.peer, fresh, fresh, fresh);
            return;
        }
        m_linked.erase(e.peer);
        // A fetch cut off by the drop never ends by itself: the next connection fetches again.
        auto& c = m_host.app().home_feed();
        std::lock_guard lock(c.mutex);
        if (auto found = c.entries.find(e.peer); found != c.entries.end()) {
            // Only the in-flight flags go. The loaded flags and values stay, so the page keeps
            // showing the last digest while the phone is away.
            found->second.threads_in_flight = false;
            found->second.calls_in_flight = false;
            found->second.photos_in_flight = false;
        }
    }
    void on(const ev::PeerCapabilities& e) {
        // Capabilities can arrive after the link, when the fetch on connection was allowed
        // nothing. Nothing is forced here, so only kinds still not loaded are fetched.
        if (watched(m_host, e.peer)) start_home_summary_fetch(m_host, e.peer, false, false, false);
    }
    void on(const ev::ChatChanged& e) {
        if (watched(m_host, e.peer)) start_home_summary_fetch(m_host, e.peer, true, false, false);
    }
    void on(const ev::CallLogChanged& e) {
        if (watched(m_host, e.peer)) start_home_summary_fetch(m_host, e.peer, false, true, false);
    }
    void on(const ev::CallUpdate& e) {
        if (e.call.state != "ended" || !watched(m_host, e.peer)) return;
        // Without a node the refresh would end in nothing, so the wait is not started.
        if (m_host.try_node()) m_host.spawn(delayed_home_refresh(m_host, e.peer));
    }
    // Photo changes come wrapped in a feature event; other features' events find no match and are
    // dropped.
    void on(const ev::FeatureEvent& e) {
        if (const auto* changed = e.get_if<core::photos::PhotosChanged>()) on(*changed);
    }
    // The page's own fetch goes first and serves the shelf as well, since both read the same
    // entry. The shelf's flag matters only for a phone that is not on the page.
    void on(const core::photos::PhotosChanged& e) {
        if (watched(m_host, e.peer)) {
            start_home_summary_fetch(m_host, e.peer, false, false, true);
        } else if (m_shelf_open && m_shelf_open->shelf_open_flag()) {
            request_recent_photos(m_host, e.peer, true);
        }
    }
    // Takes the event types not named above, so that `std::visit` compiles for the whole variant.
    // For a named type the plain overload wins over this template.
    template <typename E>
    void on(const E&) {}

    core_host::CoreHost& m_host;
    std::set<DeviceId> m_linked;  // phones connected now, as the link events said; stages see one event at a time
    std::shared_ptr<const ShelfOpenFlag> m_shelf_open;
};

}  // namespace

void watch_home_summary(core_host::CoreHost& host, std::optional<DeviceId> device) {
    {
        auto& c = host.app().home_feed();
        std::lock_guard lock(c.mutex);
        // The block ends before the fetch starts because `start_home_summary_fetch` locks the same
        // mutex. The phone must be stored first, or that function would take it for one not on the
        // page and return.
        c.watched = device;
    }
    if (device) start_home_summary_fetch(host, *device, false, false, false);
}

namespace {

/// What the phone's link and capabilities allow asking for now.
struct Allowed {
    // Everything starts as false, so a phone missing from the state, or one whose capabilities are
    // not known yet, is asked for nothing.
    bool connected = false;
    bool threads = false;
    bool calls = false;
    bool photos = false;
};

// Takes a snapshot under the state's lock and returns it by value. A feature counts only when it
// is listed and its kind is `Available`; listed in any other state, it is not fetched.
Allowed allowed(core_host::CoreHost& h, const DeviceId& device) {
    Allowed out;
    auto& shared = h.shared();
    std::lock_guard lock(shared.state_mutex);
    const auto& devices = shared.state.devices;
    const auto found = std::ranges::find(devices, device, &state::DeviceEntry::device);
    out.connected = found != devices.end() && std::holds_alternative<core::node::LinkConnected>(found->link);
    if (const auto caps = shared.state.peer_caps.find(device); caps != shared.state.peer_caps.end()) {
        const auto available = [&](const char* name) {
            const auto at = caps->second.find(name);
            return at != caps->second.end() && at->second.kind == core::identity::FeatureState::Kind::Available;
        };
        out.threads = available("messages.sms");
        out.calls = available("calls.log");
        out.photos = available("files.recent_photos");
    }
    return out;
}

}  // namespace

void start_home_summary_fetch(core_host::CoreHost& host, const DeviceId& device, bool threads, bool calls, bool photo) {
    // The state's lock is let go before the cache's is taken: the two are never held together.
    const auto can = allowed(host, device);
    auto node = host.try_node();
    if (!node || !can.connected) return;
    bool fetch_threads = false;
    bool fetch_calls = false;
    bool fetch_photo = false;
    {
        auto& c = host.app().home_feed();
        std::lock_guard lock(c.mutex);
        if (c.watched != device) return;  // only the phone on the home page is ever asked
        auto& e = entry_of(c, device);
        // Each kind needs permission, no running fetch, and a reason. With calls loaded and idle,
        // `calls` true fetches them again and `calls` false does not; with calls never loaded,
        // either value does.
        fetch_threads = can.threads && !e.threads_in_flight && (threads || !e.threads_loaded);
        fetch_calls = can.calls && !e.calls_in_flight && (calls || !e.calls_loaded);
        fetch_photo = can.photos && !e.photos_in_flight && (photo || !e.photos_loaded);
        // Claimed under the same lock as the tests above, so two threads arriving together cannot
        // both start the same fetch.
        e.threads_in_flight = e.threads_in_flight || fetch_threads;
        e.calls_in_flight = e.calls_in_flight || fetch_calls;
        e.photos_in_flight = e.photos_in_flight || fetch_photo;
    }
    // Spawned after the lock is released, as each coroutine takes it again to store its answer.
    if (fetch_threads) host.spawn(fetch_home_threads(host, node, device));
    if (fetch_calls) host.spawn(fetch_home_calls(host, node, device));
    if (fetch_photo) host.spawn(fetch_latest_photo(host, node, device));
}

void request_recent_photos(core_host::CoreHost& host, const DeviceId& device, bool force) {
    const auto can = allowed(host, device);
    auto node = host.try_node();
    if (!node || !can.connected || !can.photos) return;
    {
        auto& c = host.app().home_feed();
        std::lock_guard lock(c.mutex);
        auto& e = entry_of(c, device);
        // Shares `photos_in_flight` with `start_home_summary_fetch`, so the page and the shelf do
        // not fetch the same phone's photo at the same time.
        if (e.photos_in_flight || (!force && e.photos_loaded)) return;
        e.photos_in_flight = true;
    }
    host.spawn(fetch_latest_photo(host, std::move(node), device));
}

std::string thread_title(const rq::SmsThread& thread) {
    // Blank as the messages page reads a name: only ASCII white space, whatever the user's locale says.
    const auto blank_name = [](std::string_view text) {
        // An empty name passes too, as `all_of` is true for no characters. The range from tab to
        // carriage return covers the line feed, vertical tab and form feed between them.
        return std::ranges::all_of(text, [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
    };
    std::string title;
    for (std::size_t i = 0; i < thread.addresses.size(); ++i) {
        if (i > 0) title += ", ";
        // Names are matched to addresses by position and may be fewer: addresses `+1` and `+2`
        // with the single name `Ann` give `Ann, +2`.
        const bool named = i < thread.names.size() && !blank_name(thread.names[i]);
        title += named ? thread.names[i] : thread.addresses[i];
    }
    return title;
}

void store_home_threads(core_host::CoreHost& host, const DeviceId& device, const std::vector<rq::SmsThread>& threads) {
    std::uint32_t total = 0;
    std::string sender;
    for (const auto& thread : threads) {
        total += thread.unread;
        // The list is newest first, so the first unread conversation names the sender. Unread
        // counts 0, 2 and 3 for A, B and C give a total of 5 and the sender B.
        if (sender.empty() && thread.unread != 0) sender = thread_title(thread);
    }
    change_entry(host, device, [&](HomeFeedEntry& e) {
        // Compared before `sender` is moved from. The `!e.threads_loaded` part makes a first
        // answer of no unread messages count as a change, since the page also shows whether the
        // kind is ready.
        const bool changed = e.unread_sender != sender || e.unread_total != total || !e.threads_loaded;
        e.unread_sender = std::move(sender);
        e.unread_total = total;
        e.threads_loaded = true;
        e.threads_in_flight = false;
        return changed;
    });
}

void store_home_calls(core_host::CoreHost& host, const DeviceId& device, const std::vector<rq::CallLogEntry>& calls) {
    std::uint32_t missed = 0;
    std::string caller;
    for (const auto& call : calls) {
        if (call.direction != "missed") continue;
        // The post-increment counts each missed call but names only the first, which is the
        // newest. A missing or blank name falls back to the number.
        if (missed++ == 0) caller = call.name && !blank(*call.name) ? *call.name : call.number;
    }
    change_entry(host, device, [&](HomeFeedEntry& e) {
        // As with the conversations, the first answer counts as a change even when there are no
        // missed calls.
        const bool changed = e.missed_caller != caller || e.missed_calls != missed || !e.calls_loaded;
        e.missed_caller = std::move(caller);
        e.missed_calls = missed;
        e.calls_loaded = true;
        e.calls_in_flight = false;
        return changed;
    });
}

// Replaces the photo part of the digest as a whole and ends any photo fetch marked as running.
// Without `screenshot`, the word is searched for in lower case, so the name `Screenshot_1.png` or
// an album `Screenshots` counts.
void store_home_photo(core_host::CoreHost& host, const DeviceId& device, const std::optional<rq::PhotoItem>& item,
                      std::string thumb_url, std::optional<bool> screenshot) {
    // A photo answered or announced is shown, whatever it was before.
    change_entry(host, device, [&](HomeFeedEntry& e) {
        e.photos_loaded = true;
        e.photos_in_flight = false;
        if (!item) {
            e.photo_id.clear();
            e.photo_name.clear();
            e.photo_thumb_url.clear();
            e.photo_date = 0;
            e.photo_is_video = false;
            e.photo_is_screenshot = false;
        } else {
            e.photo_id = item->id;
            e.photo_name = item->name;
            // An empty URL replaces the old one as well, so a new photo is not shown with the
            // previous photo's thumbnail.
            e.photo_thumb_url = std::move(thumb_url);
            e.photo_date = item->date;
            // A listing says nothing of screenshots: the name or the album tells; a phone's announcement says.
            e.photo_is_screenshot = screenshot.value_or(
                ascii_lower(item->name).find("screenshot") != std::string::npos ||
                (item->album && ascii_lower(*item->album).find("screenshot") != std::string::npos));
            // An announced photo carries no duration, so for it the `video:` prefix of the id
            // alone decides.
            e.photo_is_video = item->duration.has_value() || (item->id.size() >= 6 && item->id.starts_with("video:"));
        }
        // Nothing is compared here: each store tells the page, including the second one that only
        // adds the thumbnail.
        return true;
    });
}

void photo_announced(core_host::CoreHost& host, const core::photos::NewPhoto& photo, bool shelf_open) {
    if (!watched(host, photo.peer) && !shelf_open) return;
    {
        // Announcements may be handled out of order: one older than the photo shown leaves it.
        auto& c = host.app().home_feed();
        std::lock_guard lock(c.mutex);
        const auto found = c.entries.find(photo.peer);
        // Only a strictly newer photo on show blocks the announcement: with 200 shown, 150 is
        // dropped while 200 and 201 are taken. An entry without a photo accepts any date.
        if (found != c.entries.end() && found->second.photos_loaded && !found->second.photo_id.empty() &&
            found->second.photo_date > photo.taken)
            return;
    }
    // Named at once; the thumbnail follows.
    rq::PhotoItem item;
    item.id = photo.id;
    item.name = photo.name;
    item.date = photo.taken;
    item.size = photo.size;
    // Stored before the thumbnail task is spawned, because `keep_pushed_thumbnail` sets the URL
    // only when the entry already holds this photo's id.
    store_home_photo(host, photo.peer, item, {}, photo.screenshot);
    host.spawn(keep_pushed_thumbnail(host, photo.peer, photo.id, photo.thumb));
}

QVariantMap home_summary(core_host::CoreHost& host, std::string_view device_text) {
    std::string text(device_text);
    // Surrounding white space and upper case are accepted: ` AB12 ` is read as `ab12`. Text that
    // is all white space has no first character and is handled apart, since `substr` would throw
    // on that position.
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    text = first == std::string::npos ? std::string() : ascii_lower(text.substr(first, last - first + 1));
    const auto device = DeviceId::from_str(text);
    if (!device) return {};
    auto& c = host.app().home_feed();
    std::lock_guard lock(c.mutex);
    const auto found = c.entries.find(*device);
    if (found == c.entries.end()) return {};
    const auto& e = found->second;
    // Names and titles come from the phone: a broken UTF-8 sequence becomes a replacement character.
    const auto q = [](const std::string& s) { return QString::fromStdString(s); };
    // The values are copied into the map while the lock is held, so the page reads it without
    // touching the feed. The date is cast because `std::int64_t` is `long` on some platforms, for
    // which `QVariant` has no exact constructor.
    return QVariantMap{{QStringLiteral("callsReady"), e.calls_loaded},
                       {QStringLiteral("missedCaller"), q(e.missed_caller)},
                       {QStringLiteral("missedCalls"), e.missed_calls},
                       {QStringLiteral("photoDate"), static_cast<qint64>(e.photo_date)},
                       {QStringLiteral("photoId"), q(e.photo_id)},
                       {QStringLiteral("photoIsScreenshot"), e.photo_is_screenshot},
                       {QStringLiteral("photoIsVideo"), e.photo_is_video},
                       {QStringLiteral("photoName"), q(e.photo_name)},
                       {QStringLiteral("photoReady"), e.photos_loaded},
                       {QStringLiteral("photoThumb"), q(e.photo_thumb_url)},
                       {QStringLiteral("smsReady"), e.threads_loaded},
                       {QStringLiteral("unreadMessages"), e.unread_total},
                       {QStringLiteral("unreadSender"), q(e.unread_sender)}};
}

// May be called from the fetches' threads: the signal is raised inside the posted function, not
// here. The notice carries no data, so the page reads the current digest when it handles it.
// Without a controller there is no one to tell.
void home_summary_changed(core_host::CoreHost& host) {
    const auto controller = host.app().controller_thread();
    if (!controller) return;
    (void)controller->post([](QObject& object) {
        if (auto* window = dynamic_cast<bridge::app::AppWindow*>(&object)) window->homeSummaryChanged();
    });
}

// Sends no notice. With no watched phone, `start_home_summary_fetch` does nothing until
// `watch_home_summary` names one again; a fetch still running stores its answer into a new entry.
void trim_home_summary(core_host::CoreHost& host) {
    auto& c = host.app().home_feed();
    std::lock_guard lock(c.mutex);
    c.entries.clear();
    c.watched.reset();
}

// Returns a copy because a reference would be used after the lock is gone.
std::optional<HomeFeedEntry> home_feed_entry(core_host::CoreHost& host, const DeviceId& device) {
    auto& c = host.app().home_feed();
    std::lock_guard lock(c.mutex);
    const auto found = c.entries.find(device);
    if (found == c.entries.end()) return std::nullopt;
    return found->second;
}

std::shared_ptr<core_host::EventStage> home_summary_stage(core_host::CoreHost& host,
                                                          std::shared_ptr<const ShelfOpenFlag> shelf_open) {
    return std::make_shared<HomeSummaryStage>(host, std::move(shelf_open));
}

}  // namespace vellumtide::desktop::home

namespace vellumtide::desktop::bridge::app {

// Made on first use. `call_once` lets several threads ask first at the same time and get the same
// feed, and its mutex with it.
home::HomeFeed& AppLink::home_feed() {
    std::call_once(m_home_feed_made, [this] { m_home_feed = std::make_shared<home::HomeFeed>(); });
    return *m_home_feed;
}

}  // namespace vellumtide::desktop::bridge::app
