/*
 * Holds what the desktop shows of its paired phones and changes it as node events arrive. apply
 * picks the branch for an event's type, edits the lists and maps directly or through the helpers
 * above it, and returns a ChangeMask naming the parts to refresh. Notifications that leave the
 * list pass through push_history into the history, and transfer updates pass through snapshot_of
 * into upsert_transfer. The device list is sorted again after changes to its sort keys, and the
 * notification helpers rely on their list's order when they insert.
 */
#include "state/app_state.hpp"

#include "vellumtide/core/mirror/events.hpp"
#include "vellumtide/core/transfer/events.hpp"

#include <algorithm>
#include <cctype>

namespace vellumtide::desktop::state {
namespace {

/// The transfer list's row of a transfer's record (the states are listed in the same order).
TransferSnapshot snapshot_of(const core::transfer::Transfer& transfer) {
    TransferSnapshot snapshot;
    snapshot.id = transfer.id;
    // The cast goes by number, so a state added to one enum needs the same place in the other.
    snapshot.state = static_cast<TransferSnapshot::State>(transfer.state.kind);
    snapshot.device = transfer.peer;
    snapshot.incoming = transfer.incoming;
    snapshot.names = transfer.names;
    snapshot.bytes_done = transfer.bytes_done;
    snapshot.bytes_total = transfer.bytes_total;
    // The count is capped before it is narrowed. A plain cast would wrap, turning 4294967296 files
    // into 0.
    snapshot.files_total = static_cast<std::uint32_t>(std::min<std::uint64_t>(transfer.files_total, UINT32_MAX));
    snapshot.recording = transfer.recording;
    using Kind = core::transfer::TransferState::Kind;
    if (transfer.state.kind == Kind::Done) {
        snapshot.files_done = snapshot.files_total;
        // Only the first saved path is kept, and front() on an empty list would be undefined.
        if (!transfer.state.saved.empty()) snapshot.saved_path = transfer.state.saved.front().string();
    }
    if (transfer.state.kind == Kind::Failed) {
        using Reason = core::transfer::FailReason::Kind;
        // There is no default case, so a kind not listed here leaves the reason as the snapshot
        // had it.
        switch (transfer.state.reason.kind) {
        case Reason::Denied: snapshot.reason = "denied"; break;
        case Reason::Unreachable: snapshot.reason = "unreachable"; break;
        case Reason::NoSpace: snapshot.reason = "noSpace"; break;
        case Reason::Interrupted: snapshot.reason = "interrupted"; break;
        case Reason::Integrity: snapshot.reason = "integrity"; break;
        case Reason::Other: snapshot.reason = "other"; break;
        }
    }
    return snapshot;
}

namespace ev = core::node::event;
using core::node::LinkConnected;
using core::node::LinkOffline;
using core::node::LinkPending;
using core::node::LinkState;

bool is_offline(const LinkState& link) { return std::holds_alternative<LinkOffline>(link); }

/// 0 online, 1 connecting, 2 offline (with or without a time).
int link_group(const LinkState& link) {
    if (std::holds_alternative<LinkConnected>(link)) return 0;
    if (std::holds_alternative<LinkPending>(link)) return 1;
    return 2;
}

// Gives 0 for a link that is not offline and for an offline one without a time. sort_devices
// relies on this to put offline devices with no known time after those that have one.
std::uint64_t last_seen(const LinkState& link) {
    if (const auto* off = std::get_if<LinkOffline>(&link)) return off->last_seen.value_or(0);
    return 0;
}

// The pointer leads into the vector itself. Adding or removing entries can invalidate it, and
// sorting can leave it on another device, so use it before doing either.
DeviceEntry* find_device(std::vector<DeviceEntry>& devices, const protocol::DeviceId& id) {
    auto it = std::ranges::find(devices, id, &DeviceEntry::device);
    return it == devices.end() ? nullptr : &*it;
}

// Works on maps whose key is a pair with the device as its first half, and tells whether any item
// was erased.
template <typename Map>
bool erase_device_keys(Map& map, const protocol::DeviceId& device) {
    return std::erase_if(map, [&](const auto& item) { return item.first.first == device; }) != 0;
}

// An empty text counts as blank, since all_of is true over nothing. The characters are taken as
// unsigned because isspace is undefined for negative values, which bytes beyond ASCII can be in a
// plain char.
bool blank(std::string_view text) {
    return std::ranges::all_of(text, [](unsigned char c) { return std::isspace(c) != 0; });
}

}  // namespace

std::string_view pairing_state_text(const PairingStatus& status) {
    static constexpr std::string_view texts[] = {"idle",      "starting",  "hosting", "connecting",
                                                 "comparing", "confirmed", "paired",  "failed"};
    // The text is picked by the variant's index, so the table must follow the order of the
    // alternatives in PairingStatus. A new alternative without a text at its place would read the
    // wrong entry or run past the end.
    return texts[status.index()];
}

// Orders by link group, then the most recently seen, then the earliest paired. Of two offline
// devices, one last seen at 500 stands before one last seen at 300. Online and connecting devices
// compare as 0 here and so go straight on to the pairing time. Full ties keep their present order,
// so rows do not swap for no reason.
void AppState::sort_devices() {
    std::ranges::stable_sort(devices, [](const DeviceEntry& a, const DeviceEntry& b) {
        const int ga = link_group(a.link);
        const int gb = link_group(b.link);
        if (ga != gb) return ga < gb;
        const auto sa = last_seen(a.link);
        const auto sb = last_seen(b.link);
        if (sa != sb) return sa > sb;
        return a.paired_at < b.paired_at;
    });
}

// Rebuilds the device list alone; notifications, transfers and the other lists stay as they are.
// Status starts empty and power at Basic until PhoneBattery and PeerPower events fill them in.
void AppState::reset(const std::vector<PairedDevice>& paired) {
    devices.clear();
    devices.reserve(paired.size());
    for (const auto& p : paired) {
        devices.push_back(DeviceEntry{p.link, p.info, std::nullopt, p.device, p.paired_at, p.reconnect,
                                      protocol::PowerLevel::Basic});
    }
    sort_devices();
}

// Raises the revision even when the features are equal, so apply compares them before it calls
// this.
void AppState::set_peer_capabilities(const protocol::DeviceId& device, core::node::FeatureMap caps) {
    peer_caps[device] = std::move(caps);
    ++caps_revision;
}

ChangeMask AppState::set_pairing(PairingStatus status) {
    if (pairing == status) return 0;
    pairing = std::move(status);
    return mask_pairing;
}

// An empty optional forgets the device's toggles. The revision goes up only when something really
// changed: erasing an absent entry or storing an equal one returns 0 first.
ChangeMask AppState::set_phone_toggles(const protocol::DeviceId& device,
                                       const std::optional<protocol::PhoneToggles>& toggles) {
    if (!toggles) {
        if (phone_toggles.erase(device) == 0) return 0;
    } else {
        auto it = phone_toggles.find(device);
        if (it != phone_toggles.end() && it->second == *toggles) return 0;
        phone_toggles[device] = *toggles;
    }
    ++toggles_revision;
    return mask_phone_toggles;
}

ChangeMask AppState::set_notification_undo(std::vector<NotificationEntry> removed, std::string label) {
    // With nothing removed, an earlier undo list and its label stay available.
    if (removed.empty()) return 0;
    undo_notifications = std::move(removed);
    undo_label = std::move(label);
    return mask_notifications;
}

// Replaces all sessions of one device; an empty list removes them, which apply uses when a phone
// goes offline or is unpaired. Old and new sessions are not compared, so a repeat of the same list
// still reports mask_media.
ChangeMask AppState::set_media_sessions(const protocol::DeviceId& device,
                                        const std::vector<protocol::MediaSession>& sessions) {
    auto first = std::ranges::find(media_sessions, device, &MediaEntry::device);
    const bool had = first != media_sessions.end();
    if (!had && sessions.empty()) return 0;
    // Other devices' entries keep their places: the new ones go where the device's first one was.
    // Nothing of the device lies before its first entry, so that index stays valid after the removal.
    const auto at = first - media_sessions.begin();
    std::erase_if(media_sessions, [&](const MediaEntry& e) { return e.device == device; });
    // With entries A, B, B, C and one new session for B, the index is 1, the removal leaves A, C,
    // and the result is A, B, C. A device that had no entry goes to the end.
    const auto insert_at = had ? at : static_cast<std::ptrdiff_t>(media_sessions.size());
    std::vector<MediaEntry> added;
    added.reserve(sessions.size());
    for (const auto& s : sessions) added.push_back(MediaEntry{s, device});
    media_sessions.insert(media_sessions.begin() + insert_at, added.begin(), added.end());
    return mask_media;
}

// Matches the snapshot by id against both the send queue and the transfer list, since one transfer
// can stand in both. The list entry also holds the speed and the point it was last measured from,
// which a snapshot does not carry.
ChangeMask AppState::upsert_transfer(TransferSnapshot snapshot, std::chrono::steady_clock::time_point now) {
    using State = TransferSnapshot::State;
    ChangeMask mask = mask_transfers;
    if (auto q = std::ranges::find(send_queue, snapshot.id, &core::store::QueuedSendInfo::id); q != send_queue.end()) {
        q->bytes_done = snapshot.bytes_done;
        // A total of 0 is taken as not known, so the queue keeps the total it already has.
        if (snapshot.bytes_total != 0) q->bytes_total = snapshot.bytes_total;
        mask = mask_transfers | mask_send_queue;
    }
    auto it = std::ranges::find(transfers, snapshot.id, [](const TransferEntry& e) { return e.transfer.id; });
    if (it != transfers.end()) {
        auto& entry = *it;
        const auto done = snapshot.bytes_done;
        // Speed is measured only between two running updates. On any other pair of states the
        // sampling starts anew, so time spent waiting or paused does not count.
        if (entry.transfer.state == State::Running && snapshot.state == State::Running) {
            if (done < entry.transfer.bytes_done) {
                // The byte count went back, so the old measuring point no longer fits. The next
                // sample starts from the new count.
                entry.rate = 0;
                entry.sampled_at = now;
                entry.sampled_bytes = done;
            } else if (done > entry.transfer.bytes_done) {
                // Updates closer than the minimum span give no sample, yet their bytes are shown at once: a peer
                // that stops reading sends nothing after them, and the row would keep the bytes before them.
                const auto elapsed = now - entry.sampled_at;
                // The second condition keeps the difference below above zero, as the count may
                // have changed since the last sample without one being taken.
                if (elapsed >= min_rate_sample && done > entry.sampled_bytes) {
                    const double seconds = std::chrono::duration<double>(elapsed).count();
                    const double sample = std::min(static_cast<double>(done - entry.sampled_bytes) / seconds, max_rate);
                    // A rate of 0 means there is none yet, so the first sample is taken whole.
                    // Later ones are blended to steady the number: with a weight of 0.25, an old
                    // rate of 100 and a sample of 200 would give 125.
                    entry.rate = entry.rate == 0 ? sample : rate_weight * sample + (1 - rate_weight) * entry.rate;
                    entry.sampled_at = now;
                    entry.sampled_bytes = done;
                }
            } else if (now - entry.sampled_at > rate_stale_after) {
                // An update without new bytes clears the speed once the last sample is too old.
                // Nothing here runs on a timer, so this needs an update to arrive. The sampling
                // point stays, so the next sample also spans the pause.
                entry.rate = 0;
            }
        } else {
            entry.rate = 0;
            entry.sampled_at = now;
            entry.sampled_bytes = done;
        }
        // The old snapshot is replaced last because the comparisons above read its state and byte
        // count.
        entry.transfer = std::move(snapshot);
    } else {
        // A transfer first heard of when already cancelled gets no row.
        if (snapshot.state == State::Cancelled) return 0;
        // The count is copied out before the snapshot is moved into the new entry, which needs it
        // as its first measuring point.
        const auto done = snapshot.bytes_done;
        transfers.insert(transfers.begin(), TransferEntry{std::move(snapshot), 0, now, done});
    }
    // New rows go in at the front, so counting from there keeps the latest ones listed. With a
    // limit of 2 and three finished transfers, the third from the front is dropped. Unfinished
    // ones are neither counted nor removed.
    std::size_t finished = 0;
    std::erase_if(transfers, [&](const TransferEntry& e) {
        return is_finished(e.transfer.state) && ++finished > max_finished_transfers;
    });
    return mask;
}

ChangeMask AppState::remove_transfer(std::string_view id) {
    return std::erase_if(transfers, [&](const TransferEntry& e) { return e.transfer.id == id; }) != 0 ? mask_transfers
                                                                                                      : 0;
}

void drop_pictures(protocol::Notification& n) {
    n.icon.reset();
    n.image.reset();
    if (!n.conversation) return;
    n.conversation->avatar.reset();
    for (auto& m : n.conversation->messages) m.avatar.reset();
}

// Takes its own copy, so the caller's notification keeps its contents. Only what still makes sense
// after removal stays: actions, live state and the conversation go, and long text is cut.
protocol::Notification for_history(protocol::Notification n) {
    drop_pictures(n);
    n.actions.clear();
    n.live.reset();
    n.conversation.reset();
    if (n.text) {
        auto& text = *n.text;
        std::size_t at = 0;
        // Counts UTF-8 characters, not bytes. The inner loop steps over continuation bytes, which
        // have the bits 10 at the top, so a two-byte letter counts once and the cut never falls
        // inside a character.
        for (std::size_t chars = 0; at < text.size() && chars < max_history_text_chars; ++chars) {
            ++at;
            while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
        }
        if (at < text.size()) {
            // A cut through a run of digits would keep part of a code that the file's masking no longer reads
            // as one: the run goes whole.
            if (text[at] >= '0' && text[at] <= '9')
                while (at > 0 && text[at - 1] >= '0' && text[at - 1] <= '9') --at;
            // With a limit of 6, "code 1234" would be cut after the 1; the step back removes that
            // digit too and leaves "code ". A text that is one long run of digits ends up empty.
            text.resize(at);
        }
    }
    return n;
}

// Remembers the display name of each app id and reports a change only for a new app or a new name.
// A rename needs no room, so it comes before the size check.
ChangeMask AppState::record_app(const protocol::Notification& n) {
    auto it = notification_apps.find(n.app);
    if (it != notification_apps.end()) {
        if (it->second == n.app_name) return 0;
        it->second = n.app_name;
        return mask_notification_apps;
    }
    if (notification_apps.size() >= max_notification_apps) {
        // A phone may post under any number of app ids; only apps the person set up or can still see are kept.
        const auto keeps = [&](const std::string& app) {
            return app_rules.contains(app) || toggled_groups.contains(app) ||
                   std::ranges::any_of(notifications, [&](const NotificationEntry& e) { return e.notification.app == app; }) ||
                   std::ranges::any_of(history, [&](const HistoryEntry& h) { return h.notification.app == app; });
        };
        auto spare = std::ranges::find_if(notification_apps, [&](const auto& entry) { return !keeps(entry.first); });
        // When each known app is still needed, the new one is not recorded. Its notification is
        // still listed, because the callers go on whatever this returns.
        if (spare == notification_apps.end()) return 0;
        notification_apps.erase(spare);
    }
    notification_apps.emplace(n.app, n.app_name);
    return mask_notification_apps;
}

// Returns only the change to the app names; apply adds mask_notifications itself. It does not look
// for an entry with the same key, so the caller must have removed that first, as post_notification
// does.
ChangeMask AppState::insert_notification(const protocol::DeviceId& device, protocol::Notification n) {
    drop_pictures(n);
    const ChangeMask mask = record_app(n);
    // Read now because the notification is moved into the list further down.
    const bool live = n.live.has_value();
    // Live entries first, then the others; within each part newest first, a new one after its equals.
    auto at = std::ranges::partition_point(notifications, [&](const NotificationEntry& e) {
        const bool e_live = e.notification.live.has_value();
        // Where the kinds differ, a live entry always counts as standing before the new one and an
        // ordinary one as after it. Times are compared only within the same part. The search is
        // binary, so it needs the list in this order already.
        if (e_live != live) return e_live;
        return e.notification.when >= n.when;
    });
    // Among ordinary entries with times 30, 20 and 10, a new one with 20 lands between the old 20
    // and the 10.
    notifications.insert(at, NotificationEntry{std::move(n), device});
    // Overflow is cut from the end, so ordinary entries go before live ones.
    if (notifications.size() > max_notifications) notifications.resize(max_notifications);
    return mask;
}

ChangeMask AppState::post_notification(const protocol::DeviceId& device, protocol::Notification n) {
    ChangeMask mask = record_app(n);
    // An update to a live entry replaces it where it stands, so a progress row does not jump
    // about. If the old entry was not live, the update falls through to removal and insertion,
    // which moves it into the live part.
    if (n.live) {
        auto it = std::ranges::find_if(notifications, [&](const NotificationEntry& e) {
            return e.device == device && e.notification.key == n.key && e.notification.live.has_value();
        });
        if (it != notifications.end()) {
            // This path does not go through insert_notification, so the pictures must be dropped
            // here as well.
            drop_pictures(n);
            it->notification = std::move(n);
            return mask;
        }
    }
    // Without this the same device and key would be listed twice.
    std::erase_if(notifications,
                  [&](const NotificationEntry& e) { return e.device == device && e.notification.key == n.key; });
    return mask | insert_notification(device, std::move(n));
}

// A dismissal holds for one posting time. If a notification with time 1000 was dismissed, it stays
// hidden when sent again with 1000, but shows when the same key comes with 1005.
bool AppState::is_dismissed(const protocol::DeviceId& device, const protocol::Notification& n) const {
    auto it = dismissed.find(NotificationKey{device, n.key});
    return it != dismissed.end() && it->second == n.when;
}

// Puts each removed notification at the front, so the last one in the batch ends up first. An
// older history entry with the same device and key is replaced, not doubled. With the history off,
// nothing is recorded.
ChangeMask AppState::push_history(const std::vector<NotificationEntry>& gone, std::int64_t now_ms) {
    if (!history_enabled || gone.empty()) return 0;
    for (const auto& g : gone) {
        std::erase_if(history, [&](const HistoryEntry& h) {
            return h.device == g.device && h.notification.key == g.notification.key;
        });
        history.insert(history.begin(), HistoryEntry{for_history(g.notification), g.device, now_ms});
    }
    prune_history(now_ms);
    return mask_history;
}

// An entry goes as soon as its age reaches the limit exactly. The size cut then takes the end of
// the list, where the oldest entries stand, as new ones are put in front.
void AppState::prune_history(std::int64_t now_ms) {
    std::erase_if(history, [&](const HistoryEntry& h) { return now_ms - h.removed_at >= history_age_limit_ms; });
    if (history.size() > max_history) history.resize(max_history);
}

// Tries the nickname, then the paired device's own name, then a nearby name, then the LocalSend
// list. A nickname of spaces counts as none, and a nearby entry without a name lets the search go
// on. The result is empty when none of them knows the device.
std::optional<std::string> AppState::device_name(const protocol::DeviceId& device,
                                                 const std::map<std::string, std::string>& nicknames) const {
    if (auto it = nicknames.find(device.to_string()); it != nicknames.end() && !blank(it->second)) return it->second;
    if (auto it = std::ranges::find(devices, device, &DeviceEntry::device); it != devices.end()) return it->info.name;
    if (auto it = std::ranges::find(nearby, device, &NearbyEntry::device); it != nearby.end() && it->name) {
        return it->name;
    }
    for (const auto& l : localsend_devices) {
        if (std::ranges::equal(l.id, device.bytes())) return l.name;
    }
    return std::nullopt;
}

// The branch is chosen at compile time for each event type, and a type without a branch returns 0.
// Work that follows any notification change is done once, after the visit.
ChangeMask AppState::apply(const core::node::NodeEvent& event, const Now& now) {
    const ChangeMask mask = std::visit(
        [&]<typename E>(const E& e) -> ChangeMask {
            if constexpr (std::is_same_v<E, ev::PeerAdded>) {
                if (auto* d = find_device(devices, e.peer)) {
                    // A known peer keeps its link, status and power; only its details and pairing
                    // time are renewed. The pairing time is a sort key, hence the sort below in
                    // both cases.
                    d->info = e.device;
                    d->paired_at = e.paired_at;
                } else {
                    devices.push_back(DeviceEntry{e.link, e.device, std::nullopt, e.peer, e.paired_at, e.reconnect,
                                                  protocol::PowerLevel::Basic});
                }
                sort_devices();
                return mask_devices;
            } else if constexpr (std::is_same_v<E, ev::PeerRemoved>) {
                const auto& id = e.peer;
                // Clears what is held for the device part by part and sets a bit only where
                // something was there, so unpairing a device with no notifications does not
                // refresh that list.
                ChangeMask m = 0;
                if (std::erase_if(devices, [&](const DeviceEntry& d) { return d.device == id; }) != 0) m |= mask_devices;
                if (peer_caps.erase(id) != 0) {
                    m |= mask_peer_caps;
                    ++caps_revision;
                }
                if (phone_toggles.erase(id) != 0) {
                    m |= mask_phone_toggles;
                    ++toggles_revision;
                }
                if (ringing == id) {
                    ringing.reset();
                    m |= mask_ringing;
                }
                if (remote_prompt == id) {
                    remote_prompt.reset();
                    m |= mask_pc_sharing;
                }
                if (pc_mirror_prompt && pc_mirror_prompt->device == id) {
                    pc_mirror_prompt.reset();
                    m |= mask_pc_sharing;
                }
                if (remote_pointer && remote_pointer->device == id) {
                    remote_pointer.reset();
                    m |= mask_pc_sharing;
                }
                const auto of_device = [&](const auto& x) { return x.device == id; };
                if (std::erase_if(notifications, of_device) != 0) m |= mask_notifications;
                if (std::erase_if(history, of_device) != 0) m |= mask_history;
                if (std::erase_if(undo_notifications, of_device) != 0) m |= mask_notifications;
                // Stored pictures and dismissal marks go without setting a bit of their own.
                erase_device_keys(notification_pictures, id);
                erase_device_keys(dismissed, id);
                if (std::erase_if(transfers, [&](const TransferEntry& t) { return t.transfer.device == id; }) != 0) {
                    m |= mask_transfers;
                }
                if (std::erase_if(send_queue, [&](const core::store::QueuedSendInfo& q) { return q.peer == id; }) != 0) {
                    m |= mask_send_queue | mask_transfers;
                }
                m |= set_media_sessions(id, {});
                return m;
            } else if constexpr (std::is_same_v<E, ev::PeerLink>) {
                ChangeMask m = 0;
                if (auto* d = find_device(devices, e.peer)) {
                    // The copy is taken before the link is overwritten, so the whole entry can be
                    // compared afterwards.
                    const DeviceEntry before = *d;
                    const auto* was = std::get_if<LinkConnected>(&before.link);
                    const auto* now_on = std::get_if<LinkConnected>(&e.state);
                    d->link = e.state;
                    if (was && now_on && was->path == now_on->path) {
                        // Only the round-trip time differs: the order stays.
                        if (!(*d == before)) m |= mask_device_status;
                    } else if (!(*d == before)) {
                        // Sorting moves entries, so the pointer may now lead to another device and
                        // is not read again.
                        sort_devices();
                        m |= mask_device_status | mask_devices;
                    }
                }
                // Toggles and media sessions are dropped when the phone goes offline, even if it
                // is not in the device list. Its last battery status and its capabilities stay.
                if (is_offline(e.state)) {
                    m |= set_phone_toggles(e.peer, std::nullopt);
                    m |= set_media_sessions(e.peer, {});
                }
                return m;
            } else if constexpr (std::is_same_v<E, ev::PeerInfo>) {
                auto* d = find_device(devices, e.peer);
                if (d == nullptr || d->info == e.device) return 0;
                d->info = e.device;
                return mask_devices;
            } else if constexpr (std::is_same_v<E, ev::PeerPower>) {
                auto* d = find_device(devices, e.peer);
                if (d == nullptr || d->power == e.power) return 0;
                d->power = e.power;
                return mask_device_status;
            } else if constexpr (std::is_same_v<E, ev::PeerCapabilities>) {
                if (auto it = peer_caps.find(e.peer); it != peer_caps.end() && it->second == e.features) return 0;
                set_peer_capabilities(e.peer, e.features);
                return mask_peer_caps;
            } else if constexpr (std::is_same_v<E, ev::PhoneBattery>) {
                auto* d = find_device(devices, e.peer);
                if (d == nullptr) return 0;
                // The braces fill the status by position, so the values must follow the field
                // order of PhoneStatus.
                protocol::PhoneStatus status{e.level, e.charging, e.plugged, e.full_in, e.cell_bars, e.cell_type,
                                             e.wifi_bars};
                if (d->status == status) return 0;
                d->status = std::move(status);
                return mask_device_status;
            } else if constexpr (std::is_same_v<E, ev::RemoteInputPrompt>) {
                // Tag 8: the node refused a phone's remote input for its toggle and asks the user (none: no
                // prompt). The node raises nothing else with this kind, so it never means ringing.
                if (remote_prompt == e.peer) return 0;
                remote_prompt = e.peer;
                return mask_pc_sharing;
            } else if constexpr (std::is_same_v<E, ev::NearbyRoute>) {
                if (auto it = std::ranges::find(nearby, e.peer, &NearbyEntry::device); it != nearby.end()) {
                    if (it->name == e.route) return 0;
                    // The event's route is stored as the entry's name, and device_name later
                    // returns it for devices that are not paired.
                    it->name = e.route;
                    return mask_nearby;
                }
                nearby.push_back(NearbyEntry{e.route, e.peer});
                return mask_nearby;
            } else if constexpr (std::is_same_v<E, ev::NearbyRouteGone>) {
                return std::erase_if(nearby, [&](const NearbyEntry& n) { return n.device == e.peer; }) != 0 ? mask_nearby
                                                                                                             : 0;
            } else if constexpr (std::is_same_v<E, ev::Pairing>) {
                namespace ps = core::node::event::pairing_status;
                if (const auto* code = std::get_if<ps::Code>(&e.status)) {
                    return set_pairing(pairing::Comparing{code->peer, code->code});
                }
                if (const auto* paired = std::get_if<ps::Paired>(&e.status)) {
                    return set_pairing(pairing::Paired{paired->peer, paired->device.name});
                }
                // A failure that arrives with no pairing under way is ignored, so no error appears
                // for an attempt already closed.
                if (std::holds_alternative<pairing::Idle>(pairing)) return 0;
                // std::get throws on any other alternative, so a further status kind needs its own
                // branch above this line.
                return set_pairing(pairing::Failed{std::get<ps::Failed>(e.status).reason});
            } else if constexpr (std::is_same_v<E, ev::NotificationsReplaced>) {
                const auto listed = [&](const std::string& key) {
                    return std::ranges::any_of(e.items, [&](const protocol::Notification& n) { return n.key == key; });
                };
                // A mark is needed only while the phone still lists the key. Dropping the rest
                // keeps the map from growing without end.
                std::erase_if(dismissed, [&](const auto& d) { return d.first.first == e.peer && !listed(d.first.second); });
                // Collected before the device's entries are erased. If a and b were shown and the
                // phone now sends b and c, only a goes to the history, while b and c are inserted
                // afresh.
                std::vector<NotificationEntry> gone;
                for (const auto& n : notifications) {
                    if (n.device == e.peer && !listed(n.notification.key)) gone.push_back(n);
                }
                const auto removed =
                    std::erase_if(notifications, [&](const NotificationEntry& n) { return n.device == e.peer; });
                // The device had nothing listed and sends nothing, so there is no change to
                // report.
                if (removed == 0 && e.items.empty()) return 0;
                ChangeMask m = mask_notifications;
                for (const auto& n : e.items) {
                    if (is_dismissed(e.peer, n)) continue;
                    m |= insert_notification(e.peer, n);
                }
                return m | push_history(gone, now.unix_ms);
            } else if constexpr (std::is_same_v<E, ev::NotificationPosted>) {
                if (is_dismissed(e.peer, e.notification)) return 0;
                // A mark still present here belongs to an earlier posting time of the same key, so
                // it no longer applies.
                dismissed.erase(NotificationKey{e.peer, e.notification.key});
                return post_notification(e.peer, e.notification) | mask_notifications;
            } else if constexpr (std::is_same_v<E, ev::NotificationRemoved>) {
                auto it = std::ranges::find_if(notifications, [&](const NotificationEntry& n) {
                    return n.device == e.peer && n.notification.key == e.key;
                });
                if (it == notifications.end()) return 0;
                // Moved out first, since erasing destroys the element and the history still needs
                // it.
                NotificationEntry gone = std::move(*it);
                notifications.erase(it);
                return push_history({std::move(gone)}, now.unix_ms) | mask_notifications;
            } else if constexpr (std::is_same_v<E, ev::RemoteInputActive>) {
                // Tag 26: a phone asks to control this PC while remote input is off for it.
                if (remote_prompt == e.peer) return 0;
                remote_prompt = e.peer;
                return mask_pc_sharing;
            } else if constexpr (std::is_same_v<E, ev::PhoneToggles>) {
                return set_phone_toggles(e.peer, e.state);
            } else if constexpr (std::is_same_v<E, ev::PeerReconnect>) {
                auto* d = find_device(devices, e.peer);
                if (d == nullptr || d->reconnect == e.reconnect) return 0;
                d->reconnect = e.reconnect;
                return mask_devices;
            } else if constexpr (std::is_same_v<E, ev::ClipboardHistoryChanged>) {
                // The list itself is not held in this state, so the event only passes on which
                // views to refresh. The three branches after this one do the same.
                return mask_clipboard_history | mask_timeline;
            } else if constexpr (std::is_same_v<E, ev::TimelineChanged>) {
                return mask_timeline;
            } else if constexpr (std::is_same_v<E, ev::LocalSendChanged>) {
                return mask_localsend;
            } else if constexpr (std::is_same_v<E, ev::SendQueueChanged> || std::is_same_v<E, ev::QueueDiscarded>) {
                return mask_send_queue | mask_transfers;
            } else if constexpr (std::is_same_v<E, ev::FeatureEvent>) {
                if (e.template get_if<core::node::continuity::CameraCaptureSaved>() != nullptr) return mask_timeline;
                if (const auto* updated = e.template get_if<core::transfer::TransferUpdated>()) {
                    // Speed is measured on the monotonic clock, so a change of the system time
                    // cannot distort it. The history uses Unix time instead.
                    return upsert_transfer(snapshot_of(updated->transfer), now.monotonic);
                }
                return 0;
            } else if constexpr (std::is_same_v<E, ev::PcRinging>) {
                if (ringing == e.peer) return 0;
                ringing = e.peer;
                return mask_ringing;
            } else {
                return 0;
            }
        },
        event);
    // A reply entry lives only as long as its notification. Checking once here covers removal,
    // replacement and overflow alike, provided the branch that changed the list set this bit.
    if ((mask & mask_notifications) != 0) {
        std::erase_if(notification_replies, [&](const auto& r) {
            return std::ranges::none_of(notifications, [&](const NotificationEntry& n) {
                return n.device == r.first.first && n.notification.key == r.first.second;
            });
        });
    }
    return mask;
}

}  // namespace vellumtide::desktop::state
