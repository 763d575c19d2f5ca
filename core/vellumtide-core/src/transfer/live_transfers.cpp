/*
 * Keeps a table of live transfers by id, through which a running transfer can be paused, resumed
 * or cancelled from elsewhere. A task claims its entry and receives a child of the entry's stop
 * signal and a subscription to its paused flag; later calls act on the entry and the task sees the
 * effect. A paused transfer may also park its offer in the entry, to be handed back when it is
 * cancelled or ended. Calls made for a phone compare it with the entry's peer, while local ones go
 * by id alone. One mutex guards the table, so each lookup and the change that follows are a single
 * step.
 */
#include "vellumtide/core/transfer/live_transfers.hpp"

#include "vellumtide/protocol/messages/peer_input.hpp"

#include <algorithm>

namespace vellumtide::core::node {

namespace runtime = platform::runtime;
using protocol::DeviceId;

namespace {

// A default DeviceId stands for "no phone". register_incoming_transfer stores it, and the check
// keeps a requester with an equally empty id from matching such an entry.
bool has_peer(const DeviceId& peer) { return peer != DeviceId{}; }

}  // namespace

std::optional<runtime::WatchSender<bool>> LiveTransfers::register_transfer(std::string_view id, const DeviceId& peer,
                                                                           bool incoming,
                                                                           runtime::CancellationToken stop) {
    return enter(id, peer, incoming, std::move(stop), false);
}

// Unlike register_transfer, this refuses an id that another peer already holds. The same peer may
// register its id again, which replaces the entry.
std::optional<runtime::WatchSender<bool>> LiveTransfers::register_transfer_of(std::string_view id,
                                                                              const DeviceId& peer, bool incoming,
                                                                              runtime::CancellationToken stop) {
    return enter(id, peer, incoming, std::move(stop), true);
}

std::optional<runtime::WatchSender<bool>> LiveTransfers::enter(std::string_view id, const DeviceId& peer,
                                                               bool incoming, runtime::CancellationToken stop,
                                                               bool same_peer_only) {
    if (!protocol::messages::is_valid_transfer_id(id)) {
        return std::nullopt;
    }
    // The last two values are incoming and claimed: a receive starts out claimed, while a send
    // stays unclaimed until claim_transfer.
    Entry entry{peer, std::move(stop), runtime::WatchSender<bool>(false), std::nullopt, std::nullopt, incoming,
                incoming};
    // Taken before the entry is moved into the table, since entry.paused is moved from after that.
    auto paused = entry.paused;
    std::lock_guard lock(m_mutex);
    if (same_peer_only) {
        auto found = m_entries.find(std::string(id));
        if (found != m_entries.end() && found->second.peer != peer) {
            return std::nullopt;
        }
    }
    // An existing entry under this id is replaced whole, parked offer and resume stamp included,
    // without its stop being cancelled here.
    m_entries.insert_or_assign(std::string(id), std::move(entry));
    return paused;
}

// The peer must match, so a late end from one phone can't erase an entry that another has since
// registered under the same id.
void LiveTransfers::end_transfer_of(std::string_view id, const DeviceId& peer) {
    std::lock_guard lock(m_mutex);
    if (auto found = m_entries.find(std::string(id)); found != m_entries.end() && found->second.peer == peer) {
        m_entries.erase(found);
    }
}

// False means just one thing: the phone has too many parked receives. An entry that is gone,
// cancelled or another peer's gives true although nothing was parked.
bool LiveTransfers::hold_transfer_of(std::string_view id, const DeviceId& peer, transfer::Transfer offer) {
    std::lock_guard lock(m_mutex);
    auto found = m_entries.find(std::string(id));
    if (found == m_entries.end() || found->second.peer != peer || found->second.stop.is_cancelled()) {
        return true;
    }
    // Each parked record holds the names of its files: a phone that pauses transfer after transfer gets a few.
    const auto parked = std::ranges::count_if(m_entries, [&](const auto& item) {
        // The entry itself is left out by address, so parking it a second time doesn't count
        // against its own limit.
        return item.second.peer == peer && item.second.incoming && item.second.pending && &item != &*found;
    });
    // The limit applies to receives only; a send is parked however many there are. On refusal
    // neither the paused flag nor the offer has been touched.
    if (found->second.incoming && static_cast<std::size_t>(parked) >= parked_receives_per_phone) {
        return false;
    }
    found->second.paused.send(true);
    found->second.pending = std::move(offer);
    return true;
}

// Only receives with a parked offer are ended; the peer's running transfers and its sends stay.
// Each offer is moved out before its entry is erased, and the caller gets them all.
std::vector<transfer::Transfer> LiveTransfers::end_parked_receives(const DeviceId& peer) {
    std::vector<transfer::Transfer> ended;
    std::lock_guard lock(m_mutex);
    std::erase_if(m_entries, [&](auto& item) {
        auto& entry = item.second;
        if (entry.peer != peer || !entry.incoming || !entry.pending) {
            return false;
        }
        entry.stop.cancel();
        ended.push_back(std::move(*entry.pending));
        return true;
    });
    return ended;
}

// Pauses at once, without the hold after a resume that pause_transfer observes.
void LiveTransfers::pause_locally(std::string_view id) {
    std::lock_guard lock(m_mutex);
    if (auto found = m_entries.find(std::string(id)); found != m_entries.end()) {
        found->second.paused.send(true);
    }
}

// For a receive without a phone: the entry gets an empty peer, so resume_transfer and
// cancel_from_peer refuse it, and only calls that go by id can steer it.
bool LiveTransfers::register_incoming_transfer(std::string_view id, runtime::CancellationToken stop) {
    if (!protocol::messages::is_valid_transfer_id(id)) {
        return false;
    }
    Entry entry{DeviceId{}, std::move(stop), runtime::WatchSender<bool>(false), std::nullopt, std::nullopt, true,
                true};
    std::lock_guard lock(m_mutex);
    m_entries.insert_or_assign(std::string(id), std::move(entry));
    return true;
}

std::optional<transfer::TransferControls> LiveTransfers::claim_transfer(std::string_view id, const DeviceId& peer,
                                                                         bool incoming) {
    if (!protocol::messages::is_valid_transfer_id(id)) {
        return std::nullopt;
    }
    std::lock_guard lock(m_mutex);
    auto found = m_entries.find(std::string(id));
    if (found != m_entries.end()) {
        // The existing entry keeps its own peer and direction; the arguments passed here matter
        // only when a new entry is made. An earlier claim is no obstacle.
        found->second.claimed = true;
        return transfer::TransferControls{found->second.stop.child(), found->second.paused.subscribe()};
    }
    // The entry keeps the stop signal and the task watches a child of it, as for an existing entry: the other
    // way round, a cancel through the table would never reach the task.
    runtime::CancellationToken stop;
    // The child has to be made before stop is moved into the entry below.
    auto task_stop = stop.child();
    Entry entry{peer, std::move(stop), runtime::WatchSender<bool>(false), std::nullopt, std::nullopt, incoming, true};
    auto controls = transfer::TransferControls{std::move(task_stop), entry.paused.subscribe()};
    m_entries.emplace(std::string(id), std::move(entry));
    return controls;
}

// The entry stays in the table, but cancel will now erase it itself instead of leaving that to a
// task.
void LiveTransfers::release_transfer(std::string_view id) {
    std::lock_guard lock(m_mutex);
    if (auto found = m_entries.find(std::string(id)); found != m_entries.end()) {
        found->second.claimed = false;
    }
}

void LiveTransfers::end_transfer(std::string_view id) {
    std::lock_guard lock(m_mutex);
    m_entries.erase(std::string(id));
}

void LiveTransfers::hold_transfer(std::string_view id, transfer::Transfer offer) {
    std::lock_guard lock(m_mutex);
    auto found = m_entries.find(std::string(id));
    // A cancelled transfer must not be parked, or its offer would stay behind in an entry that is
    // already stopped. Unlike hold_transfer_of, neither the peer nor the number of parked receives
    // is checked.
    if (found == m_entries.end() || found->second.stop.is_cancelled()) {
        return;
    }
    found->second.paused.send(true);
    found->second.pending = std::move(offer);
}

bool LiveTransfers::resume_transfer(std::string_view id, const DeviceId& requester) {
    if (!protocol::messages::is_valid_transfer_id(id)) {
        return false;
    }
    std::lock_guard lock(m_mutex);
    auto found = m_entries.find(std::string(id));
    // A transfer without a phone (LocalSend) is no phone's to resume, nor is another phone's.
    if (found == m_entries.end() || !has_peer(found->second.peer) || found->second.peer != requester) {
        return false;
    }
    auto& entry = found->second;
    // A phone's resume that finds a send not paused leaves a stamp, and pause_transfer turns down
    // a pause that follows within resume_hold. A resume that really lifts a pause leaves none.
    if (!entry.paused.get() && !entry.incoming) {
        entry.resumed_at = m_clock.now();
    }
    entry.paused.send(false);
    entry.pending.reset();
    return true;
}

// The result only describes the entry: its pending is empty because the parked offer is dropped
// here, and nothing is cancelled.
std::optional<CancelledTransfer> LiveTransfers::resume_locally(std::string_view id) {
    std::lock_guard lock(m_mutex);
    auto found = m_entries.find(std::string(id));
    if (found == m_entries.end()) {
        return std::nullopt;
    }
    auto& entry = found->second;
    entry.paused.send(false);
    entry.pending.reset();
    return CancelledTransfer{entry.peer, std::nullopt, entry.incoming, entry.claimed};
}

// Only the stop is signalled. The entry and any parked offer stay in the table;
// take_parked_from_peer is the call that removes them.
bool LiveTransfers::cancel_from_peer(std::string_view id, const DeviceId& requester) {
    if (!protocol::messages::is_valid_transfer_id(id)) {
        return false;
    }
    std::lock_guard lock(m_mutex);
    auto found = m_entries.find(std::string(id));
    if (found == m_entries.end() || !has_peer(found->second.peer) || found->second.peer != requester) {
        return false;
    }
    found->second.stop.cancel();
    return true;
}

std::optional<transfer::Transfer> LiveTransfers::take_parked_from_peer(std::string_view id,
                                                                      const DeviceId& requester) {
    if (!protocol::messages::is_valid_transfer_id(id)) {
        return std::nullopt;
    }
    std::lock_guard lock(m_mutex);
    auto found = m_entries.find(std::string(id));
    if (found == m_entries.end() || !has_peer(found->second.peer) || found->second.peer != requester ||
        !found->second.pending) {
        return std::nullopt;
    }
    found->second.stop.cancel();
    // The offer is moved out first, as erase destroys the entry that found points to.
    auto parked = std::move(found->second.pending);
    m_entries.erase(found);
    return parked;
}

// False means only that a recent resume holds the pause off. An unknown id or a transfer already
// paused gives true with nothing changed.
bool LiveTransfers::pause_transfer(std::string_view id) {
    std::lock_guard lock(m_mutex);
    auto found = m_entries.find(std::string(id));
    if (found == m_entries.end()) {
        return true;
    }
    auto& entry = found->second;
    if (entry.paused.get()) {
        return true;
    }
    // The stamp is used up by the first pause that reads it, refused or not. After such a resume,
    // a pause within resume_hold gives false, and a second one right after it gives true.
    const auto resumed = std::exchange(entry.resumed_at, std::nullopt);
    if (resumed) {
        const auto now = m_clock.now();
        // A clock that reads earlier than the stamp counts as "just now".
        if (now < *resumed || now - *resumed < resume_hold) {
            return false;
        }
    }
    entry.paused.send(true);
    return true;
}

std::optional<CancelledTransfer> LiveTransfers::cancel(std::string_view id) {
    std::lock_guard lock(m_mutex);
    auto found = m_entries.find(std::string(id));
    if (found == m_entries.end()) {
        return std::nullopt;
    }
    auto& entry = found->second;
    entry.stop.cancel();
    // The exchange empties the entry's offer, so it is handed out once. The test below must
    // therefore look at cancelled.pending, not at the entry.
    CancelledTransfer cancelled{entry.peer, std::exchange(entry.pending, std::nullopt), entry.incoming, entry.claimed};
    // A claimed entry without an offer belongs to the task working on it, which ends it when it sees the stop.
    if (cancelled.pending || !entry.claimed) {
        m_entries.erase(found);
    }
    return cancelled;
}

// Stops and removes the peer's entries, claimed ones included, and returns how many there were. An
// empty peer would match the entries without a phone.
std::size_t LiveTransfers::forget(const DeviceId& peer) {
    std::lock_guard lock(m_mutex);
    return std::erase_if(m_entries, [&](auto& item) {
        if (item.second.peer != peer) {
            return false;
        }
        item.second.stop.cancel();
        return true;
    });
}

bool LiveTransfers::contains(std::string_view id) const {
    std::lock_guard lock(m_mutex);
    return m_entries.contains(std::string(id));
}

// An empty result means there is no such entry, which differs from false, an entry that isn't
// paused.
std::optional<bool> LiveTransfers::paused(std::string_view id) const {
    std::lock_guard lock(m_mutex);
    auto found = m_entries.find(std::string(id));
    if (found == m_entries.end()) {
        return std::nullopt;
    }
    return found->second.paused.get();
}

// Counts parked entries too, and cancelled ones that their task has not ended yet.
std::size_t LiveTransfers::size() const {
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

}  // namespace vellumtide::core::node
