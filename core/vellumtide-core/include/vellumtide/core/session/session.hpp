#pragma once
// One live connection to a paired phone: its writer queue (the only way anything reaches the control
// stream), the PC's outstanding requests by id, round-trip time and last receipt, and extra streams.

#include "vellumtide/core/request_error.hpp"
#include "vellumtide/core/session/host.hpp"
#include "vellumtide/core/session/link.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/message.hpp"
#include "vellumtide/runtime/cancellation.hpp"
#include "vellumtide/runtime/channel.hpp"
#include "vellumtide/runtime/clock.hpp"
#include "vellumtide/runtime/notify.hpp"
#include "vellumtide/runtime/oneshot.hpp"
#include "vellumtide/runtime/task_group.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>
#include <unordered_set>

namespace vellumtide::core::session {

/// The node's known local routes and local ports, shared by all sessions.
struct LocalRoutes {
    mutable std::mutex mutex;
    std::unordered_set<protocol::DeviceId> peers;
    std::set<std::uint16_t> ports;
};

inline constexpr std::size_t writer_queue_capacity = 256;
/// Phone audio chunks ("VTPA" datagrams and "audio.pcm") that become events: at most this many at once, and
/// this many more each second. Real-time audio in chunks of 5 ms or more stays below it.
inline constexpr double phone_audio_chunks_per_second = 200;

/// A request's outcome with whether its message reached the writer queue.
struct TrackedReply {
    std::expected<protocol::Message, RequestError> reply;
    bool sent = false;
};

class Session : public std::enable_shared_from_this<Session> {
public:
    struct Config {
        std::shared_ptr<Link> link;
        protocol::DeviceId peer;
        /// A child of the node's token.
        platform::runtime::CancellationToken cancel;
        /// Time for deadlines, heartbeat and receipt stamps; outlives the session.
        platform::runtime::Clock* clock = nullptr;
        std::shared_ptr<LocalRoutes> routes;
        /// Where the session's per-request tasks are spawned, so the node can wait for them at shutdown;
        /// plain detached tasks when null.
        std::shared_ptr<platform::runtime::TaskGroup> tasks;
    };
    /// The session and the receiving end of its writer queue (for the session task).
    struct Created {
        std::shared_ptr<Session> session;
        platform::runtime::Receiver<protocol::Message> queue;
        /// Messages that must not wait behind the queue (the heartbeat's pings); taken first.
        platform::runtime::Receiver<protocol::Message> urgent;
    };

    [[nodiscard]] static Created create(Config config);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    [[nodiscard]] const protocol::DeviceId& peer() const { return m_peer; }
    [[nodiscard]] Link& link() const { return *m_link; }
    [[nodiscard]] const platform::runtime::CancellationToken& cancel_token() const { return m_cancel; }
    [[nodiscard]] platform::runtime::Clock& clock() const { return *m_clock; }
    /// Spawns one of the session's own tasks on `executor` (in the node's task group when it has one).
    void spawn_task(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task);
    [[nodiscard]] platform::runtime::Clock::time_point started_at() const { return m_started_at; }
    [[nodiscard]] std::uint32_t rtt_ms() const { return m_rtt_ms.load(); }
    /// Stores a new round-trip time and returns the previous one.
    std::uint32_t swap_rtt_ms(std::uint32_t value) { return m_rtt_ms.exchange(value); }
    [[nodiscard]] std::uint64_t last_rx_ms() const { return m_last_rx_ms.load(); }
    /// Stamps "something arrived from the phone now".
    void mark_received();
    /// Milliseconds from `started_at` to `instant` (0 before it, all ones on overflow).
    [[nodiscard]] std::uint64_t millis_since_start(platform::runtime::Clock::time_point instant) const;
    /// Live: not cancelled and the connection has no close reason.
    [[nodiscard]] bool is_live() const;

    /// Queues a message for the phone, waiting (fairly) for room. `Offline` when the session task is gone,
    /// also for a sender still waiting then. Success means queued.
    [[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> send(protocol::Message message);
    /// As `send`, but gives up after `limit` (`TimedOut`, nothing queued): for callers that visit several
    /// sessions, so one phone that stopped reading cannot hold up the others.
    [[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> send_within(
        protocol::Message message, platform::runtime::Clock::duration limit);
    /// Queues without waiting while more than half the queue is free; otherwise drops the message and still
    /// succeeds. `Offline` only when the session task is gone.
    [[nodiscard]] std::expected<void, RequestError> send_or_drop(protocol::Message message);
    /// Takes one chunk of the phone-audio allowance on the session's clock; false: the chunk is dropped, so a
    /// phone cannot flood the node's event broadcast.
    [[nodiscard]] bool admit_phone_audio();
    /// One datagram on the connection; `Network` with the transport's text.
    [[nodiscard]] std::expected<void, RequestError> send_datagram(std::span<const std::uint8_t> bytes);

    /// Sends `message` as a request with a fresh id and returns the message answering it, whatever its type.
    /// `TimedOut` after `limit` (waiting for queue room included), `Offline` when the session ends first.
    /// A caller that abandons the wait removes its pending entry at once.
    [[nodiscard]] boost::asio::awaitable<std::expected<protocol::Message, RequestError>> request(
        protocol::Message message, platform::runtime::Clock::duration limit);
    [[nodiscard]] boost::asio::awaitable<TrackedReply> request_tracked(protocol::Message message,
                                                                      platform::runtime::Clock::duration limit);
    /// The heartbeat's request: its message skips the writer queue so a full queue cannot hold it back.
    [[nodiscard]] boost::asio::awaitable<std::expected<protocol::Message, RequestError>> urgent_request(
        protocol::Message message, platform::runtime::Clock::duration limit);
    /// Hands a message whose `re` is set to the waiting request; false when none waits for it.
    bool deliver_reply(protocol::Message message);
    /// Fails every waiting request with `Offline`.
    void clear_pending();
    [[nodiscard]] std::size_t pending_count() const;

    /// A new bidirectional stream; the caller writes its header first. `Network` when the connection is gone.
    [[nodiscard]] boost::asio::awaitable<std::expected<StreamPair, RequestError>> open_stream();

    /// Local (known local route, or loopback to one of our ports), relayed, or direct.
    [[nodiscard]] PathKind path_kind() const;

    /// Places free in the writer queue now.
    [[nodiscard]] std::size_t queue_free_places() const { return m_tx.free_places(); }
    /// Signalled (one stored permit) after a message enters either writer queue. The session task's writer
    /// waits on it rather than on both queues at once, where a message taken by the losing wait would be lost.
    [[nodiscard]] platform::runtime::Notify& writer_wake() const { return *m_writer_wake; }

private:
    explicit Session(Config config, platform::runtime::Sender<protocol::Message> tx,
                     platform::runtime::Sender<protocol::Message> urgent_tx);

    boost::asio::awaitable<TrackedReply> run_request(protocol::Message message,
                                                     platform::runtime::Clock::duration limit, bool urgent);
    /// Ends the waits of requests whose time limit passed, one task per session in place of a timer per request;
    /// it runs while requests wait and ends once none does.
    static boost::asio::awaitable<void> expire_requests(std::weak_ptr<Session> weak);
    /// Removes a request's entry, waking the expiry task when it was the last.
    void forget_request(std::uint64_t id);

    /// A request waiting for its answer.
    struct Pending {
        platform::runtime::OneshotSender<protocol::Message> slot;
        platform::runtime::Clock::time_point deadline;
        /// In the requester's frame, which outlives the entry; set (under the pending lock) when the time limit
        /// ended the wait, so the requester tells a timeout from the session's end.
        bool* timed_out = nullptr;
    };

    std::shared_ptr<Link> m_link;
    protocol::DeviceId m_peer;
    platform::runtime::CancellationToken m_cancel;
    platform::runtime::Clock* m_clock;
    std::shared_ptr<LocalRoutes> m_routes;
    std::shared_ptr<platform::runtime::TaskGroup> m_tasks;
    platform::runtime::Sender<protocol::Message> m_tx;
    platform::runtime::Sender<protocol::Message> m_urgent_tx;
    std::shared_ptr<platform::runtime::Notify> m_writer_wake = std::make_shared<platform::runtime::Notify>();
    platform::runtime::Clock::time_point m_started_at;
    std::atomic<std::uint64_t> m_next_id{1};
    std::atomic<std::uint32_t> m_rtt_ms{0};
    std::atomic<std::uint64_t> m_last_rx_ms{0};
    std::mutex m_audio_mutex;
    double m_audio_tokens = phone_audio_chunks_per_second;
    std::optional<platform::runtime::Clock::time_point> m_audio_last;
    mutable std::mutex m_pending_mutex;
    std::unordered_map<std::uint64_t, Pending> m_pending;
    // Guarded by the pending lock: whether the expiry task runs, and the time it next looks (at or before every
    // pending deadline; a request due earlier wakes it through `m_expiry_wake`).
    bool m_expiring = false;
    platform::runtime::Clock::time_point m_expiry_at{};
    std::shared_ptr<platform::runtime::Notify> m_expiry_wake = std::make_shared<platform::runtime::Notify>();
};

/// Whole milliseconds of a duration, saturated at the 32-bit maximum (0 for negative).
[[nodiscard]] std::uint32_t saturated_millis32(std::chrono::nanoseconds value);

}  // namespace vellumtide::core::session
