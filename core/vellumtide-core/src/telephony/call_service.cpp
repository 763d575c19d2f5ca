#include "vellumtide/core/telephony/call_service.hpp"

#include "vellumtide/core/session/session.hpp"
#include "vellumtide/protocol/messages/body_writer.hpp"

#include <deque>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace vellumtide::core::telephony {

namespace asio = boost::asio;
namespace cbor = protocol::cbor;

// A computer's queue lives while its sender runs. Each state is whole, so under a flood the oldest waiting give
// way, never the newest.
constexpr std::size_t max_waiting_states = 32;

struct CallService::Outbox {
    std::mutex mutex;
    std::unordered_map<const session::Session*, std::deque<protocol::Message>> waiting;
};

namespace {

// Owned by a computer's sender: its queue goes with it, also when the task is dropped unrun, so the next report
// for that computer starts a sender again.
struct Sending {
    std::shared_ptr<CallService::Outbox> outbox;
    std::shared_ptr<session::Session> session;
    Sending(std::shared_ptr<CallService::Outbox> o, std::shared_ptr<session::Session> s)
        : outbox(std::move(o)), session(std::move(s)) {}
    Sending(Sending&& other) noexcept = default;
    Sending& operator=(Sending&&) = delete;
    ~Sending() {
        if (!outbox) return;
        std::lock_guard lock(outbox->mutex);
        outbox->waiting.erase(session.get());
    }
    // The next state to send, or none (the queue is then gone) once all were sent.
    std::optional<protocol::Message> next() {
        std::lock_guard lock(outbox->mutex);
        const auto it = outbox->waiting.find(session.get());
        if (it == outbox->waiting.end() || it->second.empty()) {
            if (it != outbox->waiting.end()) outbox->waiting.erase(it);
            outbox.reset();
            return std::nullopt;
        }
        auto message = std::move(it->second.front());
        it->second.pop_front();
        return message;
    }
};

// One computer's call states, one after another in the order reported: tasks of their own, one per report,
// could reach the computer in any order and leave an older call showing there.
asio::awaitable<void> send_in_order(Sending sending) {
    while (auto message = sending.next()) {
        auto sent = sending.session->send(std::move(*message));
        (void)co_await std::move(sent);
    }
}

}  // namespace

CallService::CallService(node::PeerDirectory& peers) : m_peers(peers), m_outbox(std::make_shared<Outbox>()) {}

void CallService::report(CallReport call) {
    auto message = call_state(call);
    // Two reports at once are queued in the order they were kept.
    std::lock_guard order(m_order_mutex);
    m_call.set(std::move(call), m_peers.clock().now());
    for (auto& live : m_peers.live_sessions()) {
        if (!m_peers.peer_shows_calls(live->peer())) continue;
        queue(live, message);
    }
}

asio::awaitable<void> CallService::push_current(std::shared_ptr<session::Session> session) {
    std::optional<Sending> sending;
    {
        std::lock_guard order(m_order_mutex);
        const auto call = current();
        std::lock_guard lock(m_outbox->mutex);
        if (call) {
            if (auto [it, made] = m_outbox->waiting.try_emplace(session.get()); made) {
                it->second.push_back(call_state(*call));
                sending.emplace(m_outbox, std::move(session));
            }
        }
    }
    // Sent here, so the steps of the push after this one follow it.
    if (sending) co_await send_in_order(std::move(*sending));
}

void CallService::queue(std::shared_ptr<session::Session> session, protocol::Message message) {
    bool start = false;
    {
        std::lock_guard lock(m_outbox->mutex);
        auto [it, made] = m_outbox->waiting.try_emplace(session.get());
        if (it->second.size() >= max_waiting_states) it->second.pop_front();
        it->second.push_back(std::move(message));
        start = made;
    }
    if (start) m_peers.spawn_task("call-state", send_in_order(Sending(m_outbox, std::move(session))));
}

std::optional<CallReport> CallService::current() const { return m_call.current(m_peers.clock().now()); }

std::optional<protocol::CallState> CallService::current_state() const {
    auto call = current();
    if (!call) return std::nullopt;
    protocol::CallState state;
    state.id = std::move(call->id);
    state.state = std::move(call->state);
    state.incoming = call->incoming;
    state.number = std::move(call->number);
    state.name = std::move(call->name);
    state.photo = std::move(call->photo);
    state.missed = call->missed;
    state.since = call->since;
    if (call->controls) {
        state.controls = protocol::CallControls{call->controls->muted, call->controls->speaker, call->controls->held,
                                                call->controls->can_hold};
    }
    return state;
}

protocol::Message call_state(const CallReport& call) {
    cbor::MapBuilder map;
    cbor::put_text(map, "id", call.id);
    cbor::put_text(map, "state", call.state);
    cbor::put_bool(map, "incoming", call.incoming);
    if (call.number) {
        cbor::put_text(map, "number", *call.number);
    }
    if (call.name) {
        cbor::put_text(map, "name", *call.name);
    }
    if (call.photo) {
        map.entry("photo").bytes(*call.photo);
    }
    cbor::put_bool(map, "missed", call.missed);
    if (call.since) {
        map.entry("since").integer(*call.since);
    }
    if (call.controls) {
        map.entry("controls")
            .map(4)
            .key("muted").boolean(call.controls->muted)
            .key("speaker").boolean(call.controls->speaker)
            .key("held").boolean(call.controls->held)
            .key("can_hold").boolean(call.controls->can_hold);
    }
    protocol::Message message{"call.state"};
    message.b = map.finish();
    return message;
}

}  // namespace vellumtide::core::telephony
