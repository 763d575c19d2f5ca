/*
 * Pairs requests with their answers over a session's two outgoing queues, and keeps its receive
 * time, audio allowance and path kind. run_request files a numbered entry in m_pending, queues the
 * message and waits on a one-shot slot. The entry leaves through deliver_reply, the expiry task,
 * forget_request or clear_pending, and the first to remove it settles the outcome. A single expiry
 * task serves all waiting requests, tracked by m_expiring and m_expiry_at under m_pending_mutex.
 * Queued messages need a notify on m_writer_wake, because the writer sleeps on that and not on the
 * queues.
 */
#include "vellumtide/core/session/session.hpp"

#include "internal.hpp"

#include "vellumtide/runtime/cancellation.hpp"
#include "vellumtide/runtime/first_of.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/address.hpp>
#include <spdlog/logger.h>

#include <algorithm>
#include <limits>

namespace vellumtide::core::session {

namespace runtime = platform::runtime;

// Waits on a token that nothing cancels, so it does not finish by itself; a caller has to race it
// against something else or abandon it.
boost::asio::awaitable<bool> SendHalf::unacknowledged_below(std::uint64_t) {
    const runtime::CancellationToken never;
    auto forever = never.cancelled();
    co_await std::move(forever);
    co_return false;
}
using protocol::Message;

namespace {

// Few places: only the heartbeat uses it, one ping at a time.
constexpr std::size_t urgent_capacity = 4;

// Text that is not an address counts as not loopback. An IPv4 address in its mapped IPv6 form is
// unwrapped first, because the IPv6 test recognises only the IPv6 loopback address and would miss
// a mapped IPv4 one.
bool is_loopback(const std::string& text) {
    boost::system::error_code ec;
    auto address = boost::asio::ip::make_address(text, ec);
    if (ec) return false;
    if (address.is_v6()) {
        auto v6 = address.to_v6();
        if (v6.is_v4_mapped()) return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).is_loopback();
        return v6.is_loopback();
    }
    return address.to_v4().is_loopback();
}

}  // namespace

// Rounds down to whole milliseconds and clamps at both ends instead of wrapping: 1,999,999 ns
// gives 1, a negative span gives 0, and anything past about 49.7 days gives the largest 32-bit
// value.
std::uint32_t saturated_millis32(std::chrono::nanoseconds value) {
    if (value.count() <= 0) return 0;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(value).count();
    if (ms >= std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(ms);
}

// Builds both queues and returns their receiving ends beside the session. The session keeps only
// the senders, so once the receivers are destroyed its sends fail as offline.
Session::Created Session::create(Config config) {
    auto [tx, rx] = runtime::make_bounded_channel<Message>(writer_queue_capacity);
    auto [urgent_tx, urgent_rx] = runtime::make_bounded_channel<Message>(urgent_capacity);
    std::shared_ptr<Session> session(new Session(std::move(config), std::move(tx), std::move(urgent_tx)));
    return Created{std::move(session), std::move(rx), std::move(urgent_rx)};
}

// The clock is kept as a plain pointer, so one passed in the config must outlive the session and
// its expiry task. m_started_at reads m_clock, which means the class has to declare m_clock before
// it.
Session::Session(Config config, runtime::Sender<Message> tx, runtime::Sender<Message> urgent_tx)
    : m_link(std::move(config.link)),
      m_peer(config.peer),
      m_cancel(std::move(config.cancel)),
      m_clock(config.clock != nullptr ? config.clock : &runtime::steady_clock()),
      m_routes(config.routes ? std::move(config.routes) : std::make_shared<LocalRoutes>()),
      m_tasks(std::move(config.tasks)),
      m_tx(std::move(tx)),
      m_urgent_tx(std::move(urgent_tx)),
      m_started_at(m_clock->now()) {
    // Gives the round trip a first value from the link, if it has one, before any pong has been
    // measured.
    if (auto rtt = m_link->rtt()) m_rtt_ms.store(saturated_millis32(*rtt));
}

// Starts the task in the session's task group when there is one, and otherwise detached on the
// executor. In the detached case the handler logs a standard exception, since nobody awaits the
// task to receive it.
void Session::spawn_task(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task) {
    if (m_tasks) {
        m_tasks->spawn(executor, std::move(task), "session request");
        return;
    }
    boost::asio::co_spawn(executor, std::move(task), [](std::exception_ptr error) {
        if (!error) return;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            detail::log().error("session task failed error={}", e.what());
        }
    });
}

// An instant at or before the session's start gives 0, so the unsigned result cannot wrap.
std::uint64_t Session::millis_since_start(runtime::Clock::time_point instant) const {
    if (instant <= m_started_at) return 0;
    const auto elapsed = instant - m_started_at;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    return ms < 0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(ms);
}

// A token bucket: time refills it at phone_audio_chunks_per_second, up to one second's worth, and
// each admitted chunk costs one token. If the rate were 100, a gap of 20 ms would add 2 tokens,
// and a long silence would allow a burst of at most 100.
bool Session::admit_phone_audio() {
    const auto now = m_clock->now();
    std::lock_guard lock(m_audio_mutex);
    if (m_audio_last && now > *m_audio_last) {
        const double elapsed = std::chrono::duration<double>(now - *m_audio_last).count();
        m_audio_tokens = std::min(phone_audio_chunks_per_second, m_audio_tokens + elapsed * phone_audio_chunks_per_second);
    }
    // The mark moves only forward, so a clock reading earlier than the last one cannot make the
    // same stretch of time refill the bucket twice.
    if (!m_audio_last || now > *m_audio_last) m_audio_last = now;
    if (m_audio_tokens < 1) return false;
    m_audio_tokens -= 1;
    return true;
}

void Session::mark_received() { m_last_rx_ms.store(millis_since_start(m_clock->now())); }

bool Session::is_live() const { return !m_cancel.is_cancelled() && !m_link->close_reason().has_value(); }

// Waits as long as it takes for a place in the writer queue. Success means queued, not written.
boost::asio::awaitable<std::expected<void, RequestError>> Session::send(Message message) {
    auto sent = co_await m_tx.send(std::move(message));
    if (!sent) co_return std::unexpected(RequestError::offline());
    m_writer_wake->notify_one();
    co_return std::expected<void, RequestError>{};
}

boost::asio::awaitable<std::expected<void, RequestError>> Session::send_within(Message message,
                                                                              runtime::Clock::duration limit) {
    // Operands named first: g++ 12 can destroy temporaries of a co_await operand twice.
    auto sending = m_tx.send(std::move(message));
    auto result = co_await runtime::with_timeout(*m_clock, limit, std::move(sending));
    if (!result) co_return std::unexpected(RequestError::timed_out());
    if (!*result) co_return std::unexpected(RequestError::offline());
    m_writer_wake->notify_one();
    co_return std::expected<void, RequestError>{};
}

// For messages that may be lost: it never waits and gives up once half the queue or less is free,
// leaving the rest to senders that need it. With a capacity of 64, 33 free places would queue the
// message and 32 would drop it. A drop is reported as success; only a closed queue is an error.
std::expected<void, RequestError> Session::send_or_drop(Message message) {
    if (m_tx.is_closed()) return std::unexpected(RequestError::offline());
    if (m_tx.free_places() <= writer_queue_capacity / 2) return {};
    auto sent = m_tx.try_send(std::move(message));
    if (!sent && sent.error().kind() == runtime::RuntimeError::Kind::Closed) {
        return std::unexpected(RequestError::offline());
    }
    if (sent) m_writer_wake->notify_one();
    return {};
}

std::expected<void, RequestError> Session::send_datagram(std::span<const std::uint8_t> bytes) {
    auto sent = m_link->send_datagram(bytes);
    if (!sent) return std::unexpected(RequestError::network(sent.error().text));
    return {};
}

namespace {

// Small messages are queued by a copy that a full queue leaves behind for the timed wait; larger ones go straight
// to that wait rather than be copied.
constexpr std::size_t copied_body_limit = 4096;

// Saturates at the latest time point, because adding a very large limit to now would overflow. A
// zero or negative limit gives a deadline that is already due.
runtime::Clock::time_point deadline_after(runtime::Clock::time_point now, runtime::Clock::duration limit) {
    if (limit <= runtime::Clock::duration::zero()) return now;
    if (limit >= runtime::Clock::time_point::max() - now) return runtime::Clock::time_point::max();
    return now + limit;
}

// A deadline already passed gives zero and not a negative duration.
runtime::Clock::duration time_left(runtime::Clock& clock, runtime::Clock::time_point deadline) {
    const auto now = clock.now();
    return deadline > now ? deadline - now : runtime::Clock::duration::zero();
}

}  // namespace

// The shared path of the request functions. The flag in the result is false when it returns before
// the message was queued and true afterwards, when the peer may have received it whatever the
// error says.
boost::asio::awaitable<TrackedReply> Session::run_request(Message message, runtime::Clock::duration limit,
                                                          bool urgent) {
    // Keeps the record (and so the pending map `forget` refers to) alive for the whole exchange.
    auto self = shared_from_this();
    const std::uint64_t id = m_next_id.fetch_add(1);
    const auto deadline = deadline_after(m_clock->now(), limit);
    auto [slot_tx, slot_rx] = runtime::make_oneshot<Message>();
    bool timed_out = false;  // outlives the entry: `forget` below goes first
    bool start_expiry = false;
    bool wake_expiry = false;
    {
        std::lock_guard lock(m_pending_mutex);
        // Filed before the message is queued, so an answer cannot arrive before there is an entry
        // to match it.
        m_pending.emplace(id, Pending{std::move(slot_tx), deadline, &timed_out});
        // If no expiry task runs, this request starts one. Otherwise the task is woken only when
        // it would sleep too long: while it sleeps towards a request due in 30 seconds, a ping
        // with a 3-second limit has to wake it, but a later deadline does not.
        if (!m_expiring) {
            m_expiring = true;
            m_expiry_at = deadline;
            start_expiry = true;
        } else if (deadline < m_expiry_at) {
            m_expiry_at = deadline;
            wake_expiry = true;
        }
    }
    // Removes the request's entry however its wait ends: answer, deadline, session end, or a caller that
    // abandons the request (the coroutine frame is destroyed or cancelled).
    struct Forget {
        Session& session;
        std::uint64_t id;
        ~Forget() { session.forget_request(id); }
    } forget{*this, id};
    if (start_expiry) {
        auto executor = co_await boost::asio::this_coro::executor;
        // The task gets a weak pointer, so it does not keep an otherwise finished session alive.
        spawn_task(executor, expire_requests(weak_from_this()));
    } else if (wake_expiry) {
        m_expiry_wake->notify_one();
    }
    message.id = id;

    if (urgent) {
        // Never waits for room: a full urgent queue fails the request at once, with the same error
        // as a closed one.
        if (!m_urgent_tx.try_send(std::move(message))) co_return TrackedReply{std::unexpected(RequestError::offline()), false};
    } else {
        bool queued = false;
        if (!message.b || message.b->size() <= copied_body_limit) {
            // A copy is offered so that the original survives a full queue and can be moved into
            // the timed wait below.
            auto put = m_tx.try_send(Message(message));
            if (!put && put.error().kind() == runtime::RuntimeError::Kind::Closed) {
                co_return TrackedReply{std::unexpected(RequestError::offline()), false};
            }
            queued = put.has_value();
        }
        if (!queued) {
            // Waiting for room counts against the limit too.
            auto sending = m_tx.send(std::move(message));
            auto waited = co_await runtime::with_timeout(*m_clock, time_left(*m_clock, deadline), std::move(sending));
            if (!waited) co_return TrackedReply{std::unexpected(RequestError::timed_out()), false};
            if (!*waited) co_return TrackedReply{std::unexpected(RequestError::offline()), false};
        }
    }
    // Reached by both queues, and only after the message is in one of them, so the writer finds it
    // when it wakes.
    m_writer_wake->notify_one();
    // Has no timeout of its own. The expiry task ends the wait at the deadline by dropping the
    // slot's sender, and clear_pending does the same at the session's end.
    auto answer = co_await slot_rx.receive();
    if (answer) co_return TrackedReply{std::move(*answer), true};
    bool expired = false;
    {
        // The expiry task sets timed_out through a pointer while holding this mutex, so it is read
        // under the same one.
        std::lock_guard lock(m_pending_mutex);
        expired = timed_out;
    }
    // A closed slot the time limit did not close is the session's end; an abandoned wait counts as timed out.
    if (!expired && answer.error().kind() == runtime::RuntimeError::Kind::Closed) {
        co_return TrackedReply{std::unexpected(RequestError::offline()), true};
    }
    co_return TrackedReply{std::unexpected(RequestError::timed_out()), true};
}

// Sleeps until the earliest deadline, drops the entries that are due and repeats while others
// wait. It holds the session only during each pass.
boost::asio::awaitable<void> Session::expire_requests(std::weak_ptr<Session> weak) {
    // Runs after the request that started it has gone on to wait for its answer, not in its way.
    const auto executor = co_await boost::asio::this_coro::executor;
    auto yielding = boost::asio::post(executor, boost::asio::use_awaitable);
    co_await std::move(yielding);
    while (true) {
        auto session = weak.lock();
        if (!session) co_return;
        std::vector<runtime::OneshotSender<Message>> expired;  // dropped after the lock, waking their requesters
        runtime::Clock::time_point next{};
        bool waiting = false;
        {
            std::lock_guard lock(session->m_pending_mutex);
            const auto now = session->m_clock->now();
            for (auto it = session->m_pending.begin(); it != session->m_pending.end();) {
                if (it->second.deadline <= now) {
                    // Set before the slot is dropped, so the woken requester can tell a timeout
                    // from the session's end. The pointer leads into the requester's frame and is
                    // valid because an entry found in the map under this lock has not yet been
                    // removed by forget_request.
                    if (it->second.timed_out != nullptr) *it->second.timed_out = true;
                    expired.push_back(std::move(it->second.slot));
                    it = session->m_pending.erase(it);
                    continue;
                }
                if (!waiting || it->second.deadline < next) next = it->second.deadline;
                waiting = true;
                ++it;
            }
            // With nothing to wait for the task ends; the next request starts another.
            session->m_expiring = waiting;
            // With nothing waiting, next is just a default value; run_request reads m_expiry_at
            // only while m_expiring is true.
            session->m_expiry_at = next;
        }
        expired.clear();
        if (!waiting) co_return;
        // Woken early by a request due sooner, and once nothing waits (an answer, an abandoned wait, the session's
        // end), so no sleep outlasts the requests it is for.
        auto& clock = *session->m_clock;
        const auto wake = session->m_expiry_wake;
        runtime::FirstOfOptions options;
        options.clock = &clock;
        options.time_limit = time_left(clock, next);
        // Released before the sleep, or the task would keep the session alive until the next
        // deadline. The wake-up object was copied out above, and the clock is not owned by the
        // session.
        session.reset();
        std::vector<boost::asio::awaitable<std::expected<void, runtime::RuntimeError>>> waits;
        waits.push_back(wake->wait());
        auto woken = co_await runtime::first_of(std::move(waits), std::move(options));
        // A timeout or a wake-up simply leads to another pass. A cancelled wait ends the task, so
        // m_expiring is cleared for the next request to start a new one.
        if (!woken && woken.error().kind() == runtime::RuntimeError::Kind::Cancelled) {
            if (auto alive = weak.lock()) {
                std::lock_guard lock(alive->m_pending_mutex);
                alive->m_expiring = false;
            }
            co_return;
        }
    }
}

// Keeps the queued flag, so the caller can tell a request that never left from one that went out
// and stayed unanswered.
boost::asio::awaitable<TrackedReply> Session::request_tracked(Message message, runtime::Clock::duration limit) {
    return run_request(std::move(message), limit, false);
}

boost::asio::awaitable<std::expected<Message, RequestError>> Session::request(Message message,
                                                                             runtime::Clock::duration limit) {
    auto tracked = co_await run_request(std::move(message), limit, false);
    co_return std::move(tracked.reply);
}

boost::asio::awaitable<std::expected<Message, RequestError>> Session::urgent_request(Message message,
                                                                                    runtime::Clock::duration limit) {
    auto tracked = co_await run_request(std::move(message), limit, true);
    co_return std::move(tracked.reply);
}

// Returns true when the message was consumed. An answer with an unknown id, one that comes after
// the deadline, or a second answer to the same request finds no entry and is left to the caller.
bool Session::deliver_reply(Message message) {
    if (!message.re) return false;
    std::optional<runtime::OneshotSender<Message>> slot;
    bool idle = false;
    {
        std::lock_guard lock(m_pending_mutex);
        auto it = m_pending.find(*message.re);
        if (it == m_pending.end()) return false;
        slot.emplace(std::move(it->second.slot));
        m_pending.erase(it);
        // When the last entry goes while the expiry task sleeps, the task is woken so that it can
        // see the empty map and end.
        idle = m_pending.empty() && m_expiring;
    }
    // A requester that stopped waiting leaves a closed slot: the answer is discarded, still consumed.
    (void)slot->send(std::move(message));
    if (idle) m_expiry_wake->notify_one();
    return true;
}

// Runs at the end of every request. After an answer or a timeout the entry is already gone and
// this does nothing.
void Session::forget_request(std::uint64_t id) {
    std::optional<runtime::OneshotSender<Message>> removed;  // dropped after the lock
    bool idle = false;
    {
        std::lock_guard lock(m_pending_mutex);
        if (auto it = m_pending.find(id); it != m_pending.end()) {
            removed.emplace(std::move(it->second.slot));
            m_pending.erase(it);
            idle = m_pending.empty() && m_expiring;
        }
    }
    if (idle) m_expiry_wake->notify_one();
}

// Empties the map under the lock and destroys the entries after it. Each dropped slot wakes its
// requester, which finds timed_out still false and reports offline.
void Session::clear_pending() {
    std::unordered_map<std::uint64_t, Pending> dropped;
    bool expiring = false;
    {
        std::lock_guard lock(m_pending_mutex);
        dropped.swap(m_pending);
        expiring = m_expiring;
    }
    if (expiring) m_expiry_wake->notify_one();
}

std::size_t Session::pending_count() const {
    std::lock_guard lock(m_pending_mutex);
    return m_pending.size();
}

boost::asio::awaitable<std::expected<StreamPair, RequestError>> Session::open_stream() {
    auto opened = co_await m_link->open_bi();
    if (!opened) co_return std::unexpected(RequestError::network(opened.error().text));
    co_return std::move(*opened);
}

// Decides in order: a peer registered as local, then a selected relayed path, then an unrelayed
// path to a registered port on a loopback address. Everything else is Direct, including a link
// that lists no paths.
PathKind Session::path_kind() const {
    std::set<std::uint16_t> ports;
    {
        std::lock_guard lock(m_routes->mutex);
        if (m_routes->peers.contains(m_peer)) return PathKind::Local;
        // Copied so that the routes lock is not held while the link is asked for its paths.
        ports = m_routes->ports;
    }
    const auto paths = m_link->paths();
    for (const auto& path : paths) {
        if (path.selected && path.relayed) return PathKind::Relayed;
    }
    for (const auto& path : paths) {
        // Both the port and the address must match: a registered port on another machine's address
        // still counts as Direct.
        if (!path.relayed && ports.contains(path.port) && is_loopback(path.address)) return PathKind::Local;
    }
    return PathKind::Direct;
}

}  // namespace vellumtide::core::session
