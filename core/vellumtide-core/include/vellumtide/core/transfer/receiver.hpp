#pragma once
// The receiving end of one transfer: the offer's checks, the receive slot of (sender, transfer id), the
// resume offsets from the part files, the free-space rule, the answer, the data into part files verified
// with BLAKE3, finalising into the receive folder, the timeline entry and the job's last state.

#include "vellumtide/core/transfer/control.hpp"
#include "vellumtide/core/transfer/job.hpp"
#include "vellumtide/core/transfer/messages.hpp"
#include "vellumtide/core/transfer/stream.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/runtime/semaphore.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumtide::platform::runtime {
class Runtime;
class Clock;
}  // namespace vellumtide::platform::runtime

namespace vellumtide::core::store {
class Store;
}  // namespace vellumtide::core::store

namespace vellumtide::core::transfer {

/// The timeline entry of a finished incoming transfer; the node fills in the device name and stores it.
struct ReceivedEntry {
    std::string kind;  // "file", "photo" or "recording"
    protocol::DeviceId device_id;
    std::int64_t timestamp = 0;
    std::string title;
    std::string detail;
    std::string target;
    std::uint64_t size_bytes = 0;
    std::string ref_id;
    bool operator==(const ReceivedEntry&) const = default;
};

/// What the receiver needs of the node. Live transfers are keyed by (peer, transfer id), so a device
/// whose id collides with another device's transfer cannot touch it.
class ReceiveHost {
public:
    virtual ~ReceiveHost() = default;
    [[nodiscard]] virtual bool has_capability(std::string_view name) = 0;
    /// The effective per-device toggle ("files", "recordings").
    [[nodiscard]] virtual bool toggle_on(const protocol::DeviceId& peer, std::string_view toggle) = 0;
    /// Creates the live entry of an incoming transfer, replacing one of the same key.
    [[nodiscard]] virtual TransferControls register_transfer(const protocol::DeviceId& peer, std::string_view id,
                                                             platform::runtime::CancellationToken token) = 0;
    /// Keeps the live entry with a copy of the paused record, for a later resume. False, and nothing kept, when
    /// the phone has as many parked as it may: the receive then ends waiting, its part files kept.
    [[nodiscard]] virtual bool park_paused_transfer(const protocol::DeviceId& peer, std::string_view id,
                                                   const Transfer& copy) = 0;
    virtual void end_transfer(const protocol::DeviceId& peer, std::string_view id) = 0;
    virtual void insert_timeline_entry(const ReceivedEntry& entry) = 0;
    [[nodiscard]] virtual TransferEvents& events() = 0;
};

/// Incoming transfers of one phone received at once: a further one waits for a turn before its offer is read,
/// so a phone cannot hold more buffers and hashing tasks than these.
inline constexpr std::size_t receives_per_phone = 2;
/// Finished transfers remembered per phone, the most recent ones.
inline constexpr std::size_t finished_per_phone = 256;

/// One receive at a time per (sender, transfer id), a few at a time per sender, and a memory of what was
/// finished, so a repeated offer of a finished transfer is answered "files.done" at once instead of being
/// received a second time. One per node; any thread.
class ReceiveSlots {
public:
    class Claim;

    ReceiveSlots() = default;
    ReceiveSlots(const ReceiveSlots&) = delete;
    ReceiveSlots& operator=(const ReceiveSlots&) = delete;

    /// Tells a running receive of the same key to stop (it ends `Waiting`), then waits for the key's turn.
    [[nodiscard]] boost::asio::awaitable<Claim> claim(const protocol::DeviceId& peer, std::string id);
    /// Waits for one of the sender's `receives_per_phone` turns; held until the permit is dropped.
    [[nodiscard]] boost::asio::awaitable<std::optional<platform::runtime::SemaphorePermit>> take_turn(
        const protocol::DeviceId& peer);
    /// Whether this node finished the transfer for that sender (among its last `finished_per_phone`).
    [[nodiscard]] bool finished(const protocol::DeviceId& peer, std::string_view id) const;
    void mark_finished(const protocol::DeviceId& peer, std::string_view id);
    /// Drops what is remembered of a sender that is no longer paired.
    void forget(const protocol::DeviceId& peer);

private:
    struct Slot;
    using Key = std::pair<protocol::DeviceId, std::string>;
    void release(const Key& key, const std::shared_ptr<Slot>& slot);

    mutable std::mutex m_mutex;
    std::map<Key, std::shared_ptr<Slot>> m_slots;
    std::map<protocol::DeviceId, std::shared_ptr<platform::runtime::Semaphore>> m_turns;
    std::map<protocol::DeviceId, std::deque<std::string>> m_finished;  // oldest first
};

/// Holding a claim is holding the key's turn; released when dropped.
class ReceiveSlots::Claim {
public:
    /// Holds nothing.
    Claim() = default;
    Claim(ReceiveSlots& owner, Key key, std::shared_ptr<Slot> slot, platform::runtime::CancellationToken token);
    Claim(Claim&& other) noexcept;
    Claim& operator=(Claim&&) = delete;
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    ~Claim();
    /// Cancelled when a newer offer of the same key arrives.
    [[nodiscard]] const platform::runtime::CancellationToken& token() const { return m_token; }

private:
    ReceiveSlots* m_owner = nullptr;
    Key m_key;
    std::shared_ptr<Slot> m_slot;
    platform::runtime::CancellationToken m_token;
    std::optional<platform::runtime::SemaphorePermit> m_turn;

    friend class ReceiveSlots;
};

/// Transfers of one sender marked as photos at once; a further mark drops the oldest.
inline constexpr std::size_t max_photo_marks_per_sender = 32;
/// Transfers kept out of the timeline at once; a further one drops the oldest.
inline constexpr std::size_t max_hidden_transfers = 256;

/// Ids marked by other code for the timeline of a transfer not yet finished; process-wide, for valid transfer ids
/// only. A photo mark is kept per sender until that transfer finishes or the sender's session ends; a hidden id
/// until a transfer of that id finishes.
void add_photo_mark(const protocol::DeviceId& sender, std::string_view id);
void forget_photo_marks(const protocol::DeviceId& sender);
[[nodiscard]] bool has_photo_mark(const protocol::DeviceId& sender, std::string_view id);
void add_hidden_id(std::string_view id);
[[nodiscard]] bool has_hidden_id(std::string_view id);

/// After a phone named the transfer that brings photos: the sender's received file entries of that transfer
/// become photo entries (true, the timeline changed); with none recorded yet, the transfer gets its photo mark. In
/// turn with the record of finished transfers, so one that ends while the reply is read is never missed. A store
/// failure counts as no entry.
bool mark_as_photos(store::Store& store, const protocol::DeviceId& sender, std::string_view id);
/// The same for a transfer kept out of the timeline: its id is remembered, then the sender's received entries of
/// it deleted; with any deleted (true, the timeline changed) the id is forgotten again. A store failure is dropped.
bool hide_from_timeline(store::Store& store, const protocol::DeviceId& sender, std::string_view id);

struct ReceiveContext {
    ReceiveHost& host;
    ReceiveSlots& slots;
    platform::runtime::Runtime& runtime;  // blocking pool for hashing and finalising
    platform::runtime::Clock& clock;
    std::filesystem::path data_dir;        // "incoming" lives here
    std::filesystem::path receive_folder;
};

inline constexpr std::uint64_t free_space_margin = 67'108'864;
/// Arriving bytes are written and hashed in buffers of this size, up to `receive_flushes_ahead` at once. A
/// buffer is made only when none is free, so a receive holds that many only while its writes fall behind; then
/// they cover a few tens of milliseconds of a fast link, as long as a busy system may hold a write up, and the
/// stream goes on meanwhile instead of stopping the sender.
inline constexpr std::size_t receive_buffer_bytes = 4'194'304;
inline constexpr std::size_t receive_flushes_ahead = 8;
/// A part file's blocks are allocated this far ahead of its writes (its size stays what was written).
inline constexpr std::uint64_t receive_reserve_bytes = 33'554'432;
/// A part file's written bytes are sent to the disk in steps of this size; the pages of all but the last
/// `receive_cached_bytes` are then given back to the system, once on the disk. The disk has had the time
/// those bytes took to arrive to take them, so a write seldom waits for it.
inline constexpr std::uint64_t receive_writeback_bytes = 8'388'608;
inline constexpr std::uint64_t receive_cached_bytes = 33'554'432;

/// Runs one incoming files stream after its header was read; owns the stream until it returns.
[[nodiscard]] boost::asio::awaitable<void> receive_offer(ReceiveContext context, protocol::DeviceId sender,
                                                         std::unique_ptr<FileStream> stream);

/// The staging folder of a transfer: data_dir/incoming/<sender>/<id>.
[[nodiscard]] std::filesystem::path staging_folder(const std::filesystem::path& data_dir,
                                                   const protocol::DeviceId& sender, std::string_view id);

}  // namespace vellumtide::core::transfer
