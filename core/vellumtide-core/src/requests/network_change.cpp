/*
 * Reacts to a change of network by checking the live sessions and waking the reconnects.
 * network_changed informs the endpoint, spawns one recheck_session task per session and returns
 * without waiting for them, so a silent phone does not hold up the others. A check closes a
 * session that is no longer allowed, or one that stays silent after a ping.
 */
#include "vellumtide/core/requests/network_change.hpp"
#include "vellumtide/core/requests/node_reads.hpp"
#include "vellumtide/core/node/peer_directory.hpp"

#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/node/node_settings.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/core/session/host.hpp"

#include <spdlog/spdlog.h>

namespace vellumtide::core::requests {

namespace asio = boost::asio;
using protocol::Message;

namespace {

/// Session lines go to the session module's log when it has one.
std::shared_ptr<spdlog::logger> session_log() {
    if (auto logger = spdlog::get("vellumtide_core::session")) {
        return logger;
    }
    return spdlog::default_logger();
}

// Closes the link with a reason and also cancels the token; recheck_session treats either as a
// sign that the session has already ended.
void end_session(session::Session& session, std::string_view reason) {
    session.link().close(close_code_network, std::string(reason));
    session.cancel_token().cancel();
}

}  // namespace

Message recheck_ping() {
    protocol::cbor::Writer body;
    body.map(1).key("ts").uint(0);
    Message ping{"ping"};
    ping.b = body.take();
    return ping;
}

asio::awaitable<void> network_changed(std::shared_ptr<node::Node> node) {
    tell_network_changed(*node);
    for (auto& live : peer_directory(*node).live_sessions()) {
        peer_directory(*node).spawn_task("session check", recheck_session(node, std::move(live)));
    }
    requests::wake_all_reconnects(*node);
    co_return;
}

asio::awaitable<void> recheck_session(std::shared_ptr<node::Node> node, std::shared_ptr<session::Session> session) {
    // The check runs as its own task, so the session may have ended between spawning and this
    // point.
    if (session->cancel_token().is_cancelled() || session->link().close_reason()) {
        co_return;
    }
    const auto peer = session->peer().short_form();
    if (!session_host(*node).connection_allowed(*session)) {
        session_log()->info("closing non-LAN session after network change peer={}", peer);
        end_session(*session, node::close_reason_away);
        co_return;
    }
    // Taken before the ping is sent, so that later traffic can be told from earlier. With the ping
    // at 5000 ms, a last receipt at 4200 closes the session after a timeout, while one at 5300
    // keeps it.
    const auto ping_start = session->clock().now();
    auto asking = session->request(recheck_ping(), recheck_ping_limit);
    auto answer = co_await std::move(asking);
    // An answer proves the phone is reachable. An error other than a timeout also ends the check
    // without closing the session here.
    if (answer || answer.error().kind() != RequestError::Kind::TimedOut) {
        co_return;
    }
    // Anything that arrived after the ping went out shows the phone is still there.
    if (session->last_rx_ms() <= session->millis_since_start(ping_start)) {
        session_log()->info("closing unreachable session after network change peer={}", peer);
        end_session(*session, close_reason_network_lost);
    }
}

}  // namespace vellumtide::core::requests
