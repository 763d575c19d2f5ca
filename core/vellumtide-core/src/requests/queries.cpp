/*
 * Serves the desktop's reads of the timeline, paired devices, queued sends, feature toggles and
 * LocalSend peers, and its changes to the timeline. Timeline rows are stored lean and completed on
 * the way out: enrich takes a clip's text or image from the clipboard history and a link's title
 * from the preview service. New rows are built by the entry builders and go through one insert
 * function. TimelineChanged is sent once the store reports a change, so listeners that read again
 * find the new state. Store errors mostly return to the caller as they are; a few functions turn a
 * failed read into a default instead.
 */
#include "vellumtide/core/node/peer_directory.hpp"
#include "vellumtide/core/requests/queries.hpp"
#include "vellumtide/core/requests/timeline_changes.hpp"

#include "vellumtide/core/requests/history.hpp"
#include "vellumtide/core/requests/node_reads.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/node/capabilities.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/core/session/host.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "vellumtide/encoding/base64.hpp"
#include "vellumtide/encoding/utf8.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <limits>

namespace vellumtide::core::requests {

using protocol::DeviceId;
using store::TimelineKind;
namespace utf8 = platform::encoding::utf8;

namespace {

constexpr std::string_view image_clip_title = "Image clip";
constexpr std::string_view text_clip_title = "Text clip";
constexpr std::string_view default_image_mime = "image/png";

// A clock set before 1970 gives 0 rather than a negative time.
std::int64_t unix_seconds_now() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
    // Checked first because the loop indexes the text by the prefix's length.
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(text[i]) != lower(prefix[i])) {
            return false;
        }
    }
    return true;
}

bool is_previewed_link(std::string_view text) {
    return starts_with_ascii_nocase(text, "http://") || starts_with_ascii_nocase(text, "https://") ||
           starts_with_ascii_nocase(text, "geo:");
}

// Changes only the outgoing item, never the stored row, so the same row can read differently once
// its clip has left the clipboard history.
void enrich(TimelineItem& item, const FeatureServices& services) {
    auto& entry = item.entry;
    if (entry.kind == TimelineKind::Clip) {
        std::optional<ClipEntry> clip;
        // Without a ref_id there is nothing to look up, and the entry is treated like a clip the
        // history no longer lists.
        if (entry.ref_id) {
            clip = services.clipboard->listed(*entry.ref_id);
        }
        if (!clip) {
            // A stored title is kept; only an empty one gets a placeholder, chosen by the detail
            // "image". The item stays marked as not available.
            if (entry.title.empty()) {
                entry.title = std::string(entry.detail == "image" ? image_clip_title : text_clip_title);
            }
            return;
        }
        item.clip_available = true;
        if (clip->kind == ClipEntry::Kind::Image) {
            entry.title = std::string(image_clip_title);
            // For an image the detail carries the MIME type, with the default standing in when the
            // history recorded none.
            entry.detail = clip->mime.value_or(std::string(default_image_mime));
            // This is a second lookup and may find nothing even though the clip was listed. The
            // item then has no thumbnail but still counts as available.
            if (auto image = services.clipboard->image(*entry.ref_id)) {
                item.thumb_url = "data:" + image->mime + ";base64," + platform::encoding::base64::encode(image->bytes);
            }
        } else {
            entry.title = clip->text;
            entry.detail = "text";
        }
        return;
    }
    if (entry.kind == TimelineKind::Link) {
        // The target is the preferred source of the link; the title is used for entries that carry
        // the link only there.
        const std::string link = !entry.target.empty() ? entry.target : entry.title;
        if (link.empty() || !is_previewed_link(link)) {
            return;
        }
        // The preview replaces a title that says no more than the link does: an empty one, the
        // link itself or another URL. A title such as "Trip plan" is kept, and the link is shown
        // as the detail below it.
        if (entry.title.empty() || entry.title == link || is_previewed_link(entry.title)) {
            auto preview = services.link_previews->preview(link);
            entry.title = std::move(preview.title);
            entry.detail = std::move(preview.subtitle);
        } else if (entry.detail != link) {
            entry.detail = link;
        }
    }
}

}  // namespace

// Turns the query into a store search, reads one page and enriches each row. The order of the rows
// is the store's; nothing is sorted or dropped here, so offsets keep matching the store's count.
std::expected<TimelineBatch, RequestError> timeline_page(node::Node& node, const FeatureRecords& records,
                                                       TimelineQuery query) {
    // One copy of the services is used for the whole page, so a change of the slot in the meantime
    // does not mix two sets.
    const auto services = records.services->get();
    store::TimelineSearch search;
    if (query.search) {
        // A search that trims to nothing is no search at all: neither text nor ref_ids are set and
        // the page is unfiltered by text. Clip text is not in the timeline rows, which is why the
        // clipboard history is asked for matching ids as well.
        const auto trimmed = utf8::trim(*query.search);
        if (!trimmed.empty()) {
            search.text = std::string(trimmed);
            // Before the store is locked: the history takes its own lock.
            search.ref_ids = services.clipboard->search(trimmed);
        }
    }
    search.kind = query.kind;
    search.device = query.device;
    search.offset = query.offset;
    // A limit of 0 asks for the default page size; a larger one than the maximum is cut down to
    // it.
    search.limit = query.limit == 0 ? default_timeline_page : std::min(query.limit, max_timeline_page);
    auto found = store_of(node).search_timeline(search);
    if (!found) {
        return std::unexpected(std::move(found.error()));
    }
    TimelineBatch batch;
    // Capped before the cast, because a plain cast would wrap: a total of 4294967296 would become
    // 0.
    batch.total = static_cast<std::uint32_t>(std::min<std::uint64_t>(found->total, std::numeric_limits<std::uint32_t>::max()));
    // The sum is made in 64 bits so that a large offset cannot wrap. With a total of 61, offset 40
    // and 20 entries give 60 and there is more; offset 60 and 1 entry give 61 and the list ends.
    const std::uint64_t seen = std::min<std::uint64_t>(
        static_cast<std::uint64_t>(query.offset) + found->entries.size(), std::numeric_limits<std::uint32_t>::max());
    batch.has_more = seen < batch.total;
    batch.entries.reserve(found->entries.size());
    for (auto& entry : found->entries) {
        // Starts with no thumbnail and the clip marked as not available; enrich sets them only
        // when the history has the clip.
        TimelineItem item{std::move(entry), std::nullopt, false};
        enrich(item, services);
        batch.entries.push_back(std::move(item));
    }
    return batch;
}

// Returns how many rows went. Clearing an empty timeline succeeds with 0 and sends no event.
std::expected<std::uint64_t, RequestError> clear_timeline(node::Node& node) {
    auto deleted = store_of(node).clear_timeline();
    if (!deleted) {
        return std::unexpected(std::move(deleted.error()));
    }
    if (*deleted != 0) {
        events_of(node).send(node::event::TimelineChanged{});
    }
    return static_cast<std::uint64_t>(std::max<std::int64_t>(*deleted, 0));
}

// A false from the store is a normal result, not an error, and sends no event because nothing
// changed.
std::expected<bool, RequestError> remove_timeline_entry(node::Node& node, std::int64_t id) {
    auto removed = store_of(node).remove_timeline_entry(id);
    if (!removed) {
        return std::unexpected(std::move(removed.error()));
    }
    if (*removed) {
        events_of(node).send(node::event::TimelineChanged{});
    }
    return *removed;
}

// Stores the limits and returns how many rows that pruned, taken as the difference of two counts:
// 120 before and 100 after give 20.
std::expected<std::uint64_t, RequestError> set_timeline_limits(node::Node& node, std::uint32_t max_days,
                                                              std::uint32_t max_entries) {
    // Counted around the change: the store prunes inside its own transaction and says only whether it worked.
    auto before = store_of(node).count_timeline(std::nullopt);
    if (!before) {
        return std::unexpected(std::move(before.error()));
    }
    if (auto set = store_of(node).set_timeline_limits(max_days, max_entries, unix_seconds_now()); !set) {
        return std::unexpected(std::move(set.error()));
    }
    auto after = store_of(node).count_timeline(std::nullopt);
    if (!after) {
        return std::unexpected(std::move(after.error()));
    }
    // Rows inserted between the two counts can make the second one larger. The clamp turns that
    // into 0, where the cast alone would make a huge unsigned number of the negative difference.
    const auto removed = static_cast<std::uint64_t>(std::max<std::int64_t>(*before - *after, 0));
    if (removed > 0) {
        events_of(node).send(node::event::TimelineChanged{});
    }
    return removed;
}

// Applies the limits already stored once more. Only the current time differs, so entries that have
// grown too old since the last run are dropped.
std::expected<std::uint64_t, RequestError> prune_timeline(node::Node& node) {
    auto limits = store_of(node).timeline_limits();
    if (!limits) {
        return std::unexpected(std::move(limits.error()));
    }
    return set_timeline_limits(node, limits->max_days, limits->max_entries);
}

// The insert the other paths end in. It needs only the store and the event sender, so it also
// serves callers that hold no node. The event follows a successful insert, never a failed one.
std::expected<std::int64_t, RequestError> insert_timeline_entry(store::Store& store, const node::EventSender& events,
                                                                store::TimelineEntry entry) {
    auto inserted = store.insert_timeline_entry(entry, unix_seconds_now());
    if (!inserted) {
        return std::unexpected(std::move(inserted.error()));
    }
    events.send(node::event::TimelineChanged{});
    return *inserted;
}

std::expected<std::int64_t, RequestError> insert_timeline_entry(node::Node& node, store::TimelineEntry entry) {
    return insert_timeline_entry(store_of(node), events_of(node), std::move(entry));
}

std::int64_t timeline_seconds_now() { return unix_seconds_now(); }

// Looks up the device's name now and copies it into the entry, so the row carries its own name and
// needs no lookup when it is read. Nothing is stored yet.
store::TimelineEntry timeline_entry(node::Node& node, TimelineKind kind, const DeviceId& device, bool incoming,
                                    std::string title, std::string detail, std::string target,
                                    std::uint64_t size_bytes, std::uint64_t duration_secs,
                                    std::optional<std::string> ref_id) {
    return named_timeline_entry(kind, device, peer_directory(node).device_name(device), incoming, std::move(title),
                                std::move(detail), std::move(target), size_bytes, duration_secs, std::move(ref_id));
}

// For callers that already know the device's name. The timestamp is taken here, when the entry is
// built, not when it is inserted.
store::TimelineEntry named_timeline_entry(TimelineKind kind, const DeviceId& device, std::string device_name,
                                          bool incoming, std::string title, std::string detail, std::string target,
                                          std::uint64_t size_bytes, std::uint64_t duration_secs,
                                          std::optional<std::string> ref_id) {
    store::TimelineEntry entry;
    entry.kind = kind;
    entry.device_id = device;
    entry.device_name = std::move(device_name);
    entry.incoming = incoming;
    entry.timestamp = unix_seconds_now();
    entry.title = std::move(title);
    entry.detail = std::move(detail);
    entry.target = std::move(target);
    entry.size_bytes = size_bytes;
    entry.duration_secs = duration_secs;
    entry.ref_id = std::move(ref_id);
    return entry;
}

// Builds and inserts in one step, so the result is that of the insert and TimelineChanged is sent
// on success.
std::expected<std::int64_t, RequestError> log_timeline(node::Node& node, TimelineKind kind, const DeviceId& device,
                                                       bool incoming, std::string title, std::string detail,
                                                       std::string target, std::uint64_t size_bytes,
                                                       std::uint64_t duration_secs, std::optional<std::string> ref_id) {
    return insert_timeline_entry(node, timeline_entry(node, kind, device, incoming, std::move(title), std::move(detail),
                                                      std::move(target), size_bytes, duration_secs, std::move(ref_id)));
}

std::expected<std::int64_t, RequestError> replace_clip_entry(node::Node& node, const DeviceId& device,
                                                             std::string device_name, bool incoming,
                                                             std::string detail, std::string ref_id,
                                                             const std::vector<std::string>& dropped) {
    return replace_clip_entry(store_of(node), events_of(node), device, std::move(device_name), incoming,
                              std::move(detail), std::move(ref_id), dropped);
}

// Keeps one row per clip: the older rows of the same ref_id go before the new one is added, so a
// clip copied again gets a fresh row instead of a duplicate.
std::expected<std::int64_t, RequestError> replace_clip_entry(store::Store& store, const node::EventSender& events,
                                                             const DeviceId& device, std::string device_name,
                                                             bool incoming, std::string detail, std::string ref_id,
                                                             const std::vector<std::string>& dropped) {
    // Clips the caller names as dropped lose their rows too. The results are ignored on purpose: a
    // failed delete must not keep the new clip out of the timeline.
    for (const auto& old : dropped) {
        (void)store.delete_timeline_by_ref(old);
    }
    (void)store.delete_timeline_by_ref(ref_id);
    // The title stays empty here, and the clip's text is not copied into the timeline; enrich
    // fills it in from the clipboard history through ref_id.
    store::TimelineEntry entry;
    entry.kind = TimelineKind::Clip;
    entry.device_id = device;
    entry.device_name = std::move(device_name);
    entry.incoming = incoming;
    entry.timestamp = unix_seconds_now();
    entry.detail = std::move(detail);
    entry.ref_id = std::move(ref_id);
    return insert_timeline_entry(store, events, std::move(entry));
}

// Joins each stored peer record with its live link state. Only a failure to list the peers fails
// the call.
std::expected<std::vector<PairedDevice>, RequestError> paired_devices(node::Node& node) {
    auto records = store_of(node).peers();
    if (!records) {
        return std::unexpected(std::move(records.error()));
    }
    std::vector<PairedDevice> devices;
    devices.reserve(records->size());
    for (auto& record : *records) {
        PairedDevice device;
        device.link = link_state(node, record.id);
        // An offline link without a time of its own takes the one stored with the peer. A negative
        // stored time is passed over, since the unsigned cast would turn it into a date far in the
        // future.
        if (const auto* offline = std::get_if<node::LinkOffline>(&device.link);
            offline && !offline->last_seen && record.last_seen && *record.last_seen >= 0) {
            device.link = node::LinkOffline{static_cast<std::uint64_t>(*record.last_seen)};
        }
        device.info = store::device_info_of(record);
        device.id = record.id;
        device.paired_at = record.paired_at;
        // Waking needs at least one MAC address; wake info with an empty list is not enough.
        device.can_wake = record.wake_info && !record.wake_info->macs.empty();
        auto reconnect = store_of(node).peer_toggle(record.id, "reconnect");
        // Off only when false is stored. A failed read and a toggle that was never stored both
        // count as on.
        device.reconnect = !reconnect || !*reconnect || **reconnect;
        devices.push_back(std::move(device));
    }
    return devices;
}

std::expected<std::vector<store::QueuedSendInfo>, RequestError> send_queue_items(node::Node& node) {
    auto items = store_of(node).send_queue_items();
    if (!items) {
        return std::unexpected(std::move(items.error()));
    }
    return std::move(*items);
}

// Picks the send with the highest seq among those to this device that are waiting or sending. With
// seq 4 and 7 waiting and seq 9 in another state, it returns the id of 7. A failed read looks the
// same as having none.
std::optional<std::string> last_active_send_id(node::Node& node, const protocol::DeviceId& device) {
    auto items = store_of(node).send_queue_items();
    if (!items) return std::nullopt;
    std::optional<std::string> newest;
    std::int64_t newest_seq = 0;
    for (const auto& send : *items) {
        const bool active = send.status.state == store::SendStatus::State::Waiting ||
                            send.status.state == store::SendStatus::State::Sending;
        // The seq is compared only once a candidate exists, so the first match is taken whatever
        // its seq is.
        if (send.peer != device || !active || (newest && send.seq < newest_seq)) continue;
        newest_seq = send.seq;
        newest = send.id;
    }
    return newest;
}

// Paired means that the store has a record of the device; whether it is connected plays no part.
std::expected<bool, RequestError> is_paired(node::Node& node, const protocol::DeviceId& device) {
    auto record = store_of(node).peer(device);
    if (!record) return std::unexpected(std::move(record.error()));
    return record->has_value();
}

void refresh_localsend(const FeatureRecords& records) { records.services->get().localsend->refresh(); }

// Announces every stored peer through PeerAdded, including those announced before, so listeners
// must accept repeats. There is no result to carry an error, so a failed list is only logged.
void publish_peers(node::Node& node) {
    auto devices = paired_devices(node);
    if (!devices) {
        spdlog::warn("failed to list peers error=\"{}\"", devices.error().message());
        return;
    }
    for (auto& device : *devices) {
        // The capabilities are refreshed before the event goes out. The event then takes the link
        // and info out of the list, which is not used afterwards.
        session_host(node).refresh_capabilities(device.id);
        events_of(node).send(node::event::PeerAdded{std::move(device.link), std::move(device.info), device.id,
                                                    device.paired_at, device.reconnect});
    }
}

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid. Its order is the order in which feature_toggles reports the toggles.
const std::vector<std::string_view>& feature_toggle_names() {
    static const std::vector<std::string_view> names = {
        "notifications", "messages", "calls",     "contacts", "clipboard", "files",        "media",
        "photos",        "recordings", "toggles", "pc_actions", "mirroring", "webcam",     "mic",
        "storage",       "pc_mirror", "remote_input", "commands", "remote_files"};
    return names;
}

// There are three outcomes: an error when the store fails, an empty optional when the device is
// not paired, and otherwise one pair for each known toggle name.
std::expected<std::optional<std::vector<std::pair<std::string, bool>>>, RequestError> feature_toggles(
    node::Node& node, const DeviceId& device) {
    auto record = store_of(node).peer(device);
    if (!record) {
        return std::unexpected(std::move(record.error()));
    }
    if (!*record) {
        return std::optional<std::vector<std::pair<std::string, bool>>>();
    }
    auto stored = store_of(node).peer_toggles(device);
    if (!stored) {
        return std::unexpected(std::move(stored.error()));
    }
    std::vector<std::pair<std::string, bool>> toggles;
    for (const auto name : feature_toggle_names()) {
        // A stored value wins, then the toggle's default, and a name without a default counts as
        // off. Stored names outside the known list are not reported.
        const auto found = stored->find(std::string(name));
        toggles.emplace_back(std::string(name),
                             found != stored->end() ? found->second : node::toggle_default(name).value_or(false));
    }
    return std::optional(std::move(toggles));
}

// Lists LocalSend devices apart from those whose fingerprint belongs to a paired device, which the
// user already sees as such.
std::vector<LocalSendPeer> localsend_peers(node::Node& node, const FeatureRecords& records) {
    const auto fingerprints = paired_localsend_fingerprints(node);
    auto peers = records.services->get().localsend->peers();
    // Sorted by alias, then address and port, so the list does not jump about between calls when
    // two devices share an alias.
    std::ranges::stable_sort(peers, [](const LocalSendPeer& a, const LocalSendPeer& b) {
        return std::tie(a.alias, a.ip, a.port) < std::tie(b.alias, b.ip, b.port);
    });
    std::erase_if(peers, [&](const LocalSendPeer& peer) {
        // Lowered for the lookup only; the peer keeps its own spelling. This relies on the paired
        // fingerprints being held in lower case.
        std::string lower = peer.fingerprint;
        std::ranges::transform(lower, lower.begin(),
                               [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        return fingerprints.contains(lower);
    });
    return peers;
}

}  // namespace vellumtide::core::requests
