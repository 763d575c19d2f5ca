#pragma once
// The transfers running now, keyed by transfer id: the stop signal the transfer's tasks watch, the pause flag
// the sending task follows, the offer held while a transfer is paused by a new one, and the bookkeeping of a
// phone's request to resume. The transfer code, LocalSend and the session's transfer controls meet here.
//
// Ids that come from a peer must pass the protocol's transfer-id check before they enter the table: an id
// also names the folder that receives a transfer's files, and a cancel deletes that folder.

#include "vellumtide/core/transfer/control.hpp"
#include "vellumtide/core/transfer/job.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/message.hpp"
#include "vellumtide/runtime/cancellation.hpp"
#include "vellumtide/runtime/clock.hpp"
#include "vellumtide/runtime/watch.hpp"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vellumtide::core::node {

/// A phone's resume request holds a transfer running this long against a broken connection's pause.
inline constexpr std::chrono::seconds resume_hold{10};
/// Paused receives of one phone kept for a later resume; a further one ends waiting instead.
inline constexpr std::size_t parked_receives_per_phone = 8;

/// What a cancel found in the table.
struct CancelledTransfer {
    /// All zero for a transfer without a phone (LocalSend).
    protocol::DeviceId peer;
    /// The offer the entry held while paused by it.
    std::optional<transfer::Transfer> pending;
    bool incoming = false;
    bool claimed = false;
};

class LiveTransfers {
public:
    /// `clock` times resume requests; it outlives the table.
    explicit LiveTransfers(platform::runtime::Clock& clock) : m_clock(clock) {}
    LiveTransfers(const LiveTransfers&) = delete;
    LiveTransfers& operator=(const LiveTransfers&) = delete;

    /// Enters a transfer (replacing one with the same id); the sender of its pause flag. None, and nothing
    /// entered, for an id that fails the transfer-id check.
    std::optional<platform::runtime::WatchSender<bool>> register_transfer(std::string_view id,
                                                                          const protocol::DeviceId& peer, bool incoming,
                                                                          platform::runtime::CancellationToken stop);
    /// A transfer without a phone (LocalSend): incoming and claimed. False for an id that fails the check.
    bool register_incoming_transfer(std::string_view id, platform::runtime::CancellationToken stop);
    /// Claims the entry, creating it when absent: a child of its stop signal and a receiver of its pause flag.
    /// None for an id that fails the check.
    [[nodiscard]] std::optional<transfer::TransferControls> claim_transfer(std::string_view id,
                                                                          const protocol::DeviceId& peer,
                                                                          bool incoming);
    /// A phone's transfer entered under (phone, id): replaces only an entry of that same phone, so another
    /// device's transfer with a colliding id is left alone (none then, and nothing entered).
    std::optional<platform::runtime::WatchSender<bool>> register_transfer_of(std::string_view id,
                                                                             const protocol::DeviceId& peer,
                                                                             bool incoming,
                                                                             platform::runtime::CancellationToken stop);
    /// `end_transfer` and `hold_transfer` for the entry of that phone only. Holding is refused (false, nothing
    /// changed) when the phone already has `parked_receives_per_phone` incoming transfers parked.
    void end_transfer_of(std::string_view id, const protocol::DeviceId& peer);
    [[nodiscard]] bool hold_transfer_of(std::string_view id, const protocol::DeviceId& peer,
                                        transfer::Transfer offer);
    /// Removes the phone's incoming transfers parked as paused (their session ended, and with it any way to
    /// resume them from here) and gives their records.
    [[nodiscard]] std::vector<transfer::Transfer> end_parked_receives(const protocol::DeviceId& peer);
    /// The user's pause on this device: sets the entry's pause flag; nothing for an unknown id.
    void pause_locally(std::string_view id);
    void release_transfer(std::string_view id);
    void end_transfer(std::string_view id);
    /// Pauses a running transfer and keeps the offer that paused it; the offer is dropped for an entry that is
    /// absent or stopped.
    void hold_transfer(std::string_view id, transfer::Transfer offer);
    /// A phone's "files.resume": only for an entry whose recorded peer is that phone; an entry without a peer
    /// ignores every phone. True when it acted.
    bool resume_transfer(std::string_view id, const protocol::DeviceId& requester);
    /// The desktop's resume of a transfer: clears the pause and the held offer; none for an unknown id, else
    /// the entry's peer and direction.
    std::optional<CancelledTransfer> resume_locally(std::string_view id);
    /// A phone's "files.cancel": stops the entry of that phone's transfer (never one without a peer). True
    /// when it acted.
    bool cancel_from_peer(std::string_view id, const protocol::DeviceId& requester);
    /// A phone's "files.cancel" of its transfer parked here as paused: stops and removes the entry and gives its
    /// parked record; none (and nothing done) when the entry is not that phone's or holds no parked record.
    std::optional<transfer::Transfer> take_parked_from_peer(std::string_view id, const protocol::DeviceId& requester);
    /// Called when a transfer's connection broke: pauses it and answers true, unless the phone asked to resume
    /// it less than 10 s ago (answer false, still running).
    bool pause_transfer(std::string_view id);
    /// Stops the entry and takes its held offer; removes it unless a task works on it without an offer.
    std::optional<CancelledTransfer> cancel(std::string_view id);
    /// Removes every entry of a forgotten device (stopping them); how many.
    std::size_t forget(const protocol::DeviceId& peer);

    [[nodiscard]] bool contains(std::string_view id) const;
    [[nodiscard]] std::optional<bool> paused(std::string_view id) const;
    [[nodiscard]] std::size_t size() const;

private:
    std::optional<platform::runtime::WatchSender<bool>> enter(std::string_view id, const protocol::DeviceId& peer,
                                                              bool incoming, platform::runtime::CancellationToken stop,
                                                              bool same_peer_only);
    struct Entry {
        protocol::DeviceId peer;
        platform::runtime::CancellationToken stop;
        platform::runtime::WatchSender<bool> paused{false};
        std::optional<transfer::Transfer> pending;
        std::optional<platform::runtime::Clock::time_point> resumed_at;
        bool incoming = false;
        bool claimed = false;
    };

    platform::runtime::Clock& m_clock;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_entries;
};

/// A phone's "files.resume" or "files.cancel": acts only on that phone's own live transfer, and only for an id
/// that passes the transfer-id check. True when it acted.
bool transfer_control_from_peer(LiveTransfers& transfers, const protocol::DeviceId& sender,
                                const protocol::Message& message);

}  // namespace vellumtide::core::node
