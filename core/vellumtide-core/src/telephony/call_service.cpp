#include "vellumtide/core/telephony/call_service.hpp"

#include "vellumtide/core/session/session.hpp"
#include "vellumtide/protocol/messages/body_writer.hpp"

#include <utility>

namespace vellumtide::core::telephony {

namespace asio = boost::asio;
namespace cbor = protocol::cbor;

namespace {

asio::awaitable<void> send_call_state(std::shared_ptr<session::Session> session, protocol::Message message) {
    auto sending = session->send(std::move(message));
    (void)co_await std::move(sending);
}

}  // namespace

void CallService::report(CallReport call) {
    auto message = call_state(call);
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
