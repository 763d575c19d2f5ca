// "remote.": a phone used as a remote control asks whether it may drive the PC and sends single input events;
// its pointer motion also comes as datagrams. Input is applied off the session's executor: on the pool for
// blocking work for requests (awaited, so "ok" means applied), on the input thread for datagrams.

#include "session/blocks.hpp"

#include "vellumtide/protocol/messages/datagram.hpp"
#include "vellumtide/protocol/messages/decode.hpp"
#include "vellumtide/core/remote/handler.hpp"
#include "vellumtide/core/remote/input_sink.hpp"

namespace vellumtide::core::session {

using protocol::Message;
using Kind = protocol::ErrorCode::Kind;

std::optional<Refusal> admit_remote_input(SessionHost& host, const protocol::DeviceId& peer, bool deck_allowed) {
    if (!host.has_capability("input.inject") && !(deck_allowed && host.has_capability("deck.actions"))) {
        return Refusal{Kind::Unsupported, "remote input is not supported here"};
    }
    // Remote input is the one feature a phone gets only once the user switched it on.
    const auto stored = stored_toggle(host, peer, "remote_input");
    if (!stored || !*stored) {
        if (served(host.features().remote_input).first_remote_input_refusal(peer)) {
            host.emit(event::RemoteInputPrompt{peer});
        }
        return Refusal{Kind::Denied, "remote input is turned off for this device"};
    }
    return std::nullopt;
}

void serve_remote_datagram(SessionHost& host, const protocol::DeviceId& peer, std::span<const std::uint8_t> bytes,
                           std::chrono::steady_clock::time_point now) {
    if (admit_remote_input(host, peer, false)) return;
    auto event = protocol::datagram::decode_input(bytes);
    if (!event) return;
    if (!served(host.features().remote_input).allow_remote_motion(peer, now)) return;
    auto actions = host.action_parts().get<remote::InputSink>();
    served(host.features().remote_input).post_input(peer, [actions, peer, event = std::move(*event)]() mutable {
        try {
            (void)actions->remote_input(peer, std::move(event));
        } catch (...) {
            // A datagram has no answer: a failed injection is only a lost event.
        }
    });
}

bool first_remote_input_refusal(SessionHost& host, const protocol::DeviceId& peer) {
    return served(host.features().remote_input).first_remote_input_refusal(peer);
}

void handle_remote_datagram(SessionHost& host, const protocol::DeviceId& peer, std::span<const std::uint8_t> bytes) {
    served(host.features().remote_input).handle_remote_datagram(host, peer, bytes);
}

namespace detail {

boost::asio::awaitable<BlockResult> serve_remote(SessionHost& host, std::shared_ptr<Session> session,
                                                 const Message& message) {
    const std::string_view t = message.t;
    const bool check = t == "remote.check";
    if (!check && t != "remote.input") co_return Served::NotHandled;
    const auto peer = session->peer();
    if (auto refused = admit_remote_input(host, peer, check)) {
        co_return co_await answer_error(*session, message, refused->code, refused->text);
    }
    if (check) co_return co_await answer_ok(*session, message);

    auto event = protocol::messages::decode_remote_input(body_bytes(message));
    if (!event || std::holds_alternative<protocol::RemoteInput::Move>(event->event) || !event->is_valid()) {
        co_return co_await answer_error(*session, message, Kind::BadMessage, "invalid remote input");
    }
    if (!served(host.features().remote_input).allow_remote_request(peer, session->clock().now())) {
        co_return co_await answer_error(*session, message, Kind::Denied, "rate limit exceeded");
    }
    auto actions = host.action_parts().get<remote::InputSink>();
    auto outcome = std::make_shared<std::optional<std::expected<void, std::string>>>();
    std::function<void()> job = [actions, peer, outcome, event = std::move(*event)]() mutable {
        try {
            *outcome = actions->remote_input(peer, std::move(event));
        } catch (...) {
            outcome->reset();
        }
    };
    auto running = host.run_blocking(std::move(job));
    co_await std::move(running);
    if (!*outcome) co_return co_await answer_error(*session, message, Kind::Internal, "input task failed");
    if (!**outcome) {
        Message failed = error_reply(Kind::Internal, (*outcome)->error());
        co_return co_await answer(*session, message, std::move(failed));
    }
    co_return co_await answer_ok(*session, message);
}

}  // namespace detail
}  // namespace vellumtide::core::session
