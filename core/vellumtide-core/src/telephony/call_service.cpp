#include "vellumtide/core/telephony/call_service.hpp"

#include "vellumtide/core/requests/bodies.hpp"
#include "vellumtide/core/session/session.hpp"

#include <utility>

namespace vellumtide::core::telephony {

namespace asio = boost::asio;

namespace {

asio::awaitable<void> send_call_state(std::shared_ptr<session::Session> session, protocol::Message message) {
    auto sending = session->send(std::move(message));
    (void)co_await std::move(sending);
}

}  // namespace

void CallService::report(CallReport call) {
    auto message = requests::bodies::call_state(call);
    m_call.set(std::move(call), m_peers.clock().now());
    for (auto& live : m_peers.live_sessions()) {
        if (!m_peers.peer_shows_calls(live->peer())) continue;
        m_peers.spawn_task("call-state", send_call_state(live, message));
    }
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

}  // namespace vellumtide::core::telephony
