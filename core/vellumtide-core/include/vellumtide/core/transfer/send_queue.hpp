#pragma once
// Working through the offline send queue: one scheduler per node expires stale sends and starts a drain for
// every connected device with waiting sends; a drain hands that device's sends over strictly one at a time,
// oldest first, waiting while the oldest is not due. Message-like sends go to the node's delivery, file sends
// to the file transfer behind `QueuedFileSender`. Cancelling by id covers queued sends and live transfers.
//
// Times in the queue are Unix milliseconds read from the node's clock (the wall clock at start, moved on by
// the node's clock), so retries and expiries follow a virtual clock in tests.

#include "vellumtide/core/transfer/delivery_handle.hpp"
#include "vellumtide/core/request_error.hpp"
#include "vellumtide/core/store/queue_payload.hpp"
#include "vellumtide/core/store/send_queue.hpp"
#include "vellumtide/core/transfer/job.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/runtime/cancellation.hpp"
#include "vellumtide/runtime/clock.hpp"
#include "vellumtide/runtime/notify.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vellumtide::core::session {
class Session;
}

namespace vellumtide::core::node {

class Node;

/// A drain waits at most this long before it reads the queue's head again.
inline constexpr std::chrono::milliseconds drain_recheck{15'000};
/// The scheduler's wait when the next deadline has already passed: a pause, never a busy loop.
inline constexpr std::chrono::milliseconds passed_deadline_wait{50};
/// Counted transient failures a message send survives; the next one fails it.
inline constexpr std::uint32_t max_send_retries = 5;

/// The wait before the next try after the send's `attempts`-th counted failure (1 s, 2, 4, 8, 15 s); none
/// from the sixth on: the send has failed.
[[nodiscard]] std::optional<std::chrono::milliseconds> retry_delay(std::uint32_t attempts);

/// The file transfer's side of the queue. Until the transfer code is behind it, nothing is sent.
class QueuedFileSender {
public:
    virtual ~QueuedFileSender() = default;
    /// Delivers a queued files, folder, document or recording send, and settles its row before it returns:
    /// removed, failed, retried later, or made due again because the session went away. False when no
    /// transfer sender is here (the row is untouched).
    [[nodiscard]] virtual boost::asio::awaitable<bool> run_queued_send(std::shared_ptr<Node> node,
                                                                       store::QueuedSend send) {
        (void)node, (void)send;
        co_return false;
    }
    /// A transfer's record changed outside the transfer code: a queued or held send was cancelled.
    virtual void transfer_updated(const transfer::Transfer& transfer) { (void)transfer; }
};

/// Why a drain ended.
enum class DrainEnd {
    Cancelled,    // the node shuts down or is gone
    SessionGone,  // the device's waiting sends were made due for its next session
    Empty,        // no waiting send left
    StoreFailed,  // the queue's head could not be read, or a send could not be marked as sending
};

class SendQueue;

/// What the scheduler and the drains use of the queue's owner. They hold it weakly and stop once it is gone;
/// while one of them holds it locked, its owner stays alive.
class QueueContext {
public:
    virtual ~QueueContext() = default;
    [[nodiscard]] virtual store::Store& store() = 0;
    [[nodiscard]] virtual SendQueue& send_queue() = 0;
    /// The wake-up of the scheduler and the drains: it reaches only tasks waiting or listening at that moment,
    /// so a task listens before it reads the queue.
    [[nodiscard]] virtual platform::runtime::Notify& wake() = 0;
    /// The clock of the queue's waits.
    [[nodiscard]] virtual platform::runtime::Clock& clock() = 0;
    /// The device's live session; none when it has none.
    [[nodiscard]] virtual std::shared_ptr<session::Session> session(const protocol::DeviceId& peer) = 0;
    /// The devices with a live session.
    [[nodiscard]] virtual std::vector<protocol::DeviceId> live_peers() = 0;
    /// Tells the desktop that the queue's rows changed.
    virtual void queue_changed() = 0;
    /// Runs `task` in the owner's task group, waited for at its shutdown.
    virtual void spawn_task(std::string name, boost::asio::awaitable<void> task) = 0;
    /// `QueuedFileSender::run_queued_send` of the queue's file sender.
    [[nodiscard]] virtual boost::asio::awaitable<bool> run_queued_send(store::QueuedSend send) = 0;
    /// The records the delivery of a message-like send uses, given at the context's making; a drain makes its
    /// delivery handle of them with the locked context as the keep-alive.
    [[nodiscard]] virtual DeliveryParts delivery() = 0;
};

class SendQueue {
public:
    explicit SendQueue(platform::runtime::Clock& clock);
    SendQueue(const SendQueue&) = delete;
    SendQueue& operator=(const SendQueue&) = delete;

    /// Unix milliseconds now, on the node's clock.
    [[nodiscard]] std::int64_t unix_ms_now() const;

    /// The node's scheduler task: runs until `cancel` fires or the context is gone.
    [[nodiscard]] static boost::asio::awaitable<void> run_scheduler(std::weak_ptr<QueueContext> context,
                                                                    platform::runtime::CancellationToken cancel);
    /// One device's drain; the scheduler spawns it after `begin_drain` succeeded. It always ends the drain.
    [[nodiscard]] static boost::asio::awaitable<void> run_drain(protocol::DeviceId peer,
                                                                std::weak_ptr<QueueContext> context,
                                                                platform::runtime::CancellationToken cancel);

    /// Marks a drain of the device as running; false when one already runs.
    bool begin_drain(const protocol::DeviceId& peer);
    /// Gives back a drain taken by `begin_drain` that was not started after all.
    void release_drain(const protocol::DeviceId& peer);
    /// The drain of the device ended for `reason`: a new one is wanted only when a new drain could do better.
    void end_drain(QueueContext& context, const protocol::DeviceId& peer, DrainEnd reason);
    [[nodiscard]] bool draining(const protocol::DeviceId& peer) const;
    /// Drains started since the node began.
    [[nodiscard]] std::uint64_t drains_started() const { return m_drains_started.load(); }

    void set_file_sender(std::shared_ptr<QueuedFileSender> sender);
    [[nodiscard]] std::shared_ptr<QueuedFileSender> file_sender() const;

private:
    platform::runtime::Clock& m_clock;
    platform::runtime::Clock::time_point m_base_instant;
    std::int64_t m_base_unix_ms = 0;
    mutable std::mutex m_mutex;
    std::unordered_set<protocol::DeviceId> m_drains;
    std::shared_ptr<QueuedFileSender> m_files = std::make_shared<QueuedFileSender>();
    std::atomic<std::uint64_t> m_drains_started{0};
};

/// The names a cancelled queued send shows in the transfer list: loose files by name, a sent folder once by
/// the first component of its path.
[[nodiscard]] std::vector<std::string> send_item_names(const store::QueuePayload& payload);

/// What keeps a queued clipboard image from being sent: missing bytes, more than the 32 MiB a phone takes, or
/// another type than PNG or JPEG. None when it may go.
[[nodiscard]] std::optional<RequestError> check_clip_image(std::string_view mime, std::size_t size);
/// One image on a "clip"/"image" stream of the session, answered "ok", within the delivery time limit
/// (`TimedOut` past it). No checks, no queueing, no recording.
[[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> exchange_clip_image(
    std::shared_ptr<session::Session> session, std::string mime, std::vector<std::uint8_t> bytes);

/// Delivers one due message-like send (clipboard, image, link, task notice, camera request) over the device's
/// session and settles its row: removed when delivered, retried after a delay on a transient failure while
/// the session lives, made due again for the next session when it went away, failed otherwise. A row that was
/// cancelled or settled meanwhile is left alone. The store's error when the row could not be marked as sending
/// (it is then untouched, and still due).
[[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> deliver_queued_message(DeliveryHandle node,
                                                                  std::shared_ptr<session::Session> session,
                                                                  store::QueuedSend send);

/// `deliver_queued_message` for a send the caller has already marked sending and announced: carries it and
/// settles its row.
[[nodiscard]] boost::asio::awaitable<void> deliver_marked_message(DeliveryHandle node,
                                                                  std::shared_ptr<session::Session> session,
                                                                  store::QueuedSend send);

/// What a drain goes on with after a delivered send: the device's next head, taken in the settling's transaction,
/// the session it is to go out on, and the queue's time (Unix ms) the head was taken at.
struct NextSend {
    store::SendHead head;
    std::shared_ptr<session::Session> session;
    std::int64_t now_ms = 0;
};

/// `deliver_marked_message` for the drain: when the send was delivered, `cancel` has not fired and the device still
/// has a session, its settling also takes the device's next head (as `Store::settle_and_take_next`), which is
/// returned. None when the drain is to look at the queue itself. `link_method`, the head's own
/// (`SendHead::link_method`), spares a link its read of the device's record.
[[nodiscard]] boost::asio::awaitable<std::optional<NextSend>> deliver_marked_then_take_next(
    DeliveryHandle node, std::shared_ptr<session::Session> session, store::QueuedSend send,
    std::optional<std::optional<store::PeerMethod>> link_method, platform::runtime::CancellationToken cancel);

}  // namespace vellumtide::core::node
