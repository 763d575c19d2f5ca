#include "vellumtide/core/session/session.hpp"

#include "internal.hpp"

#include "vellumtide/runtime/first_of.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>
#include <spdlog/logger.h>

#include <algorithm>
#include <limits>

namespace vellumtide::core::session {

namespace runtime = platform::runtime;
using protocol::Message;

namespace {

// Few places: only the heartbeat uses it, one ping at a time.
constexpr std::size_t urgent_capacity = 4;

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

std::uint32_t saturated_millis32(std::chrono::nanoseconds value) {
    if (value.count() <= 0) return 0;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(value).count();
    if (ms >= std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(ms);
}

Session::Created Session::create(Config config) {
    auto [tx, rx] = runtime::make_bounded_channel<Message>(writer_queue_capacity);
    auto [urgent_tx, urgent_rx] = runtime::make_bounded_channel<Message>(urgent_capacity);
    std::shared_ptr<Session> session(new Session(std::move(config), std::move(tx), std::move(urgent_tx)));
    return Created{std::move(session), std::move(rx), std::move(urgent_rx)};
}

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
    if (auto rtt = m_link->rtt()) m_rtt_ms.store(saturated_millis32(*rtt));
}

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

std::uint64_t Session::millis_since_start(runtime::Clock::time_point instant) const {
    if (instant <= m_started_at) return 0;
    const auto elapsed = instant - m_started_at;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    return ms < 0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(ms);
}

bool Session::admit_phone_audio() {
    const auto now = m_clock->now();
    std::lock_guard lock(m_audio_mutex);
    if (m_audio_last && now > *m_audio_last) {
        const double elapsed = std::chrono::duration<double>(now - *m_audio_last).count();
        m_audio_tokens = std::min(phone_audio_chunks_per_second, m_audio_tokens + elapsed * phone_audio_chunks_per_second);
    }
    if (!m_audio_last || now > *m_audio_last) m_audio_last = now;
    if (m_audio_tokens < 1) return false;
    m_audio_tokens -= 1;
    return true;
}

void Session::mark_received() { m_last_rx_ms.store(millis_since_start(m_clock->now())); }

bool Session::is_live() const { return !m_cancel.is_cancelled() && !m_link->close_reason().has_value(); }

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

// Removes the request's entry however its wait ends: answer, deadline, session end, or a caller that
// abandons the request (the coroutine frame is destroyed or cancelled).
class PendingGuard {
public:
    PendingGuard(std::mutex& mutex, std::unordered_map<std::uint64_t, runtime::OneshotSender<Message>>& pending,
                 std::uint64_t id)
        : m_mutex(mutex), m_pending(pending), m_id(id) {}
    PendingGuard(const PendingGuard&) = delete;
    PendingGuard& operator=(const PendingGuard&) = delete;
    ~PendingGuard() {
        std::optional<runtime::OneshotSender<Message>> removed;  // dropped after the lock
        std::lock_guard lock(m_mutex);
        if (auto it = m_pending.find(m_id); it != m_pending.end()) {
            removed.emplace(std::move(it->second));
            m_pending.erase(it);
        }
    }

private:
    std::mutex& m_mutex;
    std::unordered_map<std::uint64_t, runtime::OneshotSender<Message>>& m_pending;
    std::uint64_t m_id;
};

struct Exchange {
    std::expected<Message, RequestError> reply;
    bool sent = false;
};

}  // namespace

boost::asio::awaitable<TrackedReply> Session::run_request(Message message, runtime::Clock::duration limit,
                                                          bool urgent) {
    // Keeps the record (and so the pending map the guard refers to) alive for the whole exchange.
    auto self = shared_from_this();
    const std::uint64_t id = m_next_id.fetch_add(1);
    auto [slot_tx, slot_rx] = runtime::make_oneshot<Message>();
    {
        std::lock_guard lock(m_pending_mutex);
        m_pending.emplace(id, std::move(slot_tx));
    }
    PendingGuard guard(m_pending_mutex, m_pending, id);
    message.id = id;

    auto sent_flag = std::make_shared<bool>(false);
    auto exchange = [](std::shared_ptr<Session> session, Message msg, runtime::OneshotReceiver<Message> slot,
                       std::shared_ptr<bool> sent, bool skip_queue) -> boost::asio::awaitable<Exchange> {
        if (skip_queue) {
            if (!session->m_urgent_tx.try_send(std::move(msg))) co_return Exchange{std::unexpected(RequestError::offline()), false};
        } else {
            auto queued = co_await session->m_tx.send(std::move(msg));
            if (!queued) co_return Exchange{std::unexpected(RequestError::offline()), false};
        }
        session->m_writer_wake->notify_one();
        *sent = true;
        auto answer = co_await slot.receive();
        if (!answer) co_return Exchange{std::unexpected(RequestError::offline()), true};
        co_return Exchange{std::move(*answer), true};
    };
    auto exchanging = exchange(self, std::move(message), std::move(slot_rx), sent_flag, urgent);
    auto outcome = co_await runtime::with_timeout(*m_clock, limit, std::move(exchanging));
    if (!outcome) co_return TrackedReply{std::unexpected(RequestError::timed_out()), *sent_flag};
    co_return TrackedReply{std::move(outcome->reply), outcome->sent};
}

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

bool Session::deliver_reply(Message message) {
    if (!message.re) return false;
    std::optional<runtime::OneshotSender<Message>> slot;
    {
        std::lock_guard lock(m_pending_mutex);
        auto it = m_pending.find(*message.re);
        if (it == m_pending.end()) return false;
        slot.emplace(std::move(it->second));
        m_pending.erase(it);
    }
    // A requester that stopped waiting leaves a closed slot: the answer is discarded, still consumed.
    (void)slot->send(std::move(message));
    return true;
}

void Session::clear_pending() {
    std::unordered_map<std::uint64_t, runtime::OneshotSender<Message>> dropped;
    {
        std::lock_guard lock(m_pending_mutex);
        dropped.swap(m_pending);
    }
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

PathKind Session::path_kind() const {
    std::set<std::uint16_t> ports;
    {
        std::lock_guard lock(m_routes->mutex);
        if (m_routes->peers.contains(m_peer)) return PathKind::Local;
        ports = m_routes->ports;
    }
    const auto paths = m_link->paths();
    for (const auto& path : paths) {
        if (path.selected && path.relayed) return PathKind::Relayed;
    }
    for (const auto& path : paths) {
        if (!path.relayed && ports.contains(path.port) && is_loopback(path.address)) return PathKind::Local;
    }
    return PathKind::Direct;
}

}  // namespace vellumtide::core::session
