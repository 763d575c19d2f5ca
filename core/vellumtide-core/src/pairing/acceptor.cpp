#include "vellumtide/core/pairing/acceptor.hpp"

#include "driver.hpp"
#include "vellumtide/core/node/node.hpp"
#include "vellumtide/runtime/first_of.hpp"

#include <spdlog/spdlog.h>

namespace vellumtide::core::pairing {

namespace asio = boost::asio;
namespace p2p = platform::p2p;
namespace runtime = platform::runtime;
using protocol::DeviceId;

namespace {

/// The responder run over an accepted stream: the phone's sanitized description, or why it failed. Counts failed
/// attempts against pairing mode and reports the code path's failures as the run goes.
asio::awaitable<std::expected<protocol::DeviceInfo, RequestError>> respond(node::Node& node, PairingState& state,
                                                                           detail::PairingChannel& channel,
                                                                           const DeviceId& phone, bool local) {
    auto& clock = channel.clock();
    Responder responder(ResponderContext{node.own_id(), phone, node.local_hello().device, local, &state.secrets,
                                         &state.code_pairing, detail::device_reader()},
                        clock.now());
    detail::RunContext run{state, phone, [&node](node::NodeEvent event) { node.emit_event(std::move(event)); }, {}};
    bool route_set = false;
    run.after_step = [&](const Step& step, const std::optional<RequestError>& send_error) {
        if (!step.failed && !route_set && responder.path() == Responder::Path::Code &&
            responder.state() == Responder::State::AwaitReveal && responder.peer_device()) {
            // The desktop can name the phone while the code is compared.
            route_set = true;
            node.set_peer_route(phone, responder.peer_device()->name);
        }
        if (!step.failed) return;
        const RequestError& error = send_error ? *send_error : *step.failed;
        const auto rejected = node::event::Pairing{node::event::pairing_status::Failed{
            node::event::pairing_status::Reason::Denied}};
        if (responder.path() == Responder::Path::Link) {
            // A wrong proof counts against the secret it was checked with, also when its refusal could not be
            // sent: a phone that drops the connection as soon as it has sent its proof must not guess for free.
            if (step.count_attempt && step.count_against && state.secrets.note_failed_attempt(*step.count_against)) {
                node.emit_event(rejected);
            }
            return;
        }
        if (responder.path() != Responder::Path::Code || !(step.count_attempt || send_error)) return;
        bool ended_pairing_mode = false;
        if (auto secret = state.secrets.fresh_secret(clock.now())) {
            ended_pairing_mode = state.secrets.note_failed_attempt(*secret);
        }
        (void)report_failure(node, error);
        if (ended_pairing_mode && error.kind() != RequestError::Kind::Denied) node.emit_event(rejected);
    };

    co_return co_await detail::drive(responder, channel, run, Step{});
}

}  // namespace

node::event::pairing_status::Failed failure_of(const RequestError& error) {
    using Reason = node::event::pairing_status::Reason;
    switch (error.kind()) {
        case RequestError::Kind::Denied: return {Reason::Denied};
        case RequestError::Kind::Declined: return {Reason::Declined};
        case RequestError::Kind::Offline:
        case RequestError::Kind::TimedOut:
        case RequestError::Kind::Network: return {Reason::Unreachable};
        default: return {error.message()};
    }
}

RequestError report_failure(node::Node& node, RequestError error) {
    node.emit_event(node::event::Pairing{failure_of(error)});
    return error;
}

asio::awaitable<void> accept_pairing(std::weak_ptr<node::Node> weak, std::shared_ptr<PairingState> state,
                                     p2p::Connection connection) {
    auto node = weak.lock();
    if (!node) {
        connection.close(close_code_failed, close_reason_failed);
        co_return;
    }
    const DeviceId phone(connection.remote_key());
    auto& clock = node->clock();
    const bool local = node->on_local_network(connection);
    if (!state->secrets.fresh_secret(clock.now()) && !local) {
        spdlog::debug("refusing pairing connection: not in pairing mode peer={}", phone.short_form());
        connection.close(close_code_not_pairing, close_reason_not_pairing);
        co_return;
    }
    // A dialler that never opens its stream would otherwise hold this task as long as it keeps the connection up.
    auto stream = co_await runtime::with_timeout(clock, message_limit, connection.accept_bi());
    if (!stream || !*stream) {
        const std::string error = !stream ? RequestError::timed_out().message() : (*stream).error().text;
        spdlog::debug("pairing connection dropped peer={} error=\"{}\"", phone.short_form(), error);
        connection.close(close_code_failed, close_reason_failed);
        co_return;
    }
    auto channel = co_await detail::PairingChannel::open(connection, std::move(**stream), clock);
    auto result = co_await respond(*node, *state, *channel, phone, local);
    if (!result) {
        spdlog::info("pairing attempt failed peer={} error=\"{}\"", phone.short_form(), result.error().message());
        // Finishing lets the error reply reach the phone before the close drops what is in flight.
        channel->finish_sending();
        co_await channel->await_close(failed_close_grace);
        co_await channel->close(close_code_failed, close_reason_failed);
        co_return;
    }
    auto stored = co_await node->complete_pairing(phone, std::move(*result));
    if (!stored) {
        spdlog::warn("failed to store pairing peer={} error=\"{}\"", phone.short_form(), stored.error().message());
        co_await channel->close(close_code_failed, close_reason_storage);
        co_return;
    }
    co_await channel->close(close_code_paired, close_reason_paired);
}

}  // namespace vellumtide::core::pairing
