// The "remote"/"motion" stream: pointer moves, scrolls and the laser pointer of a phone used as a remote, one
// event per frame, nothing sent back.

#include "streams/common.hpp"
#include "streams/streams.hpp"
#include "vellumtide/core/node/events.hpp"
#include "remote/gate.hpp"
#include "vellumtide/protocol/messages/decode.hpp"
#include "vellumtide/core/remote/input_sink.hpp"

#include <functional>
#include <variant>

namespace vellumtide::core::streams {

namespace event = node::event;
using protocol::Message;
using protocol::RemoteInput;

namespace {

/// A phone that may not drive the PC still raises the consent prompt, once, as a refused request would.
bool admitted(const StreamHandle& node, const protocol::DeviceId& peer) {
    if (!node.has_capability("input.inject")) return false;
    if (node.toggle_on(peer, "remote_input")) return true;
    if (node.remote_input().first_prompt(peer)) node.emit_event(event::RemoteInputPrompt{peer});
    return false;
}

bool is_motion(const RemoteInput& input) {
    return std::holds_alternative<RemoteInput::Move>(input.event) ||
           std::holds_alternative<RemoteInput::Scroll>(input.event) ||
           std::holds_alternative<RemoteInput::Laser>(input.event);
}

std::optional<RemoteInput> motion_event(const protocol::frame::Body& frame) {
    auto message = Message::decode(frame);
    if (!message || !message->expect_type("remote.input") || !message->b) return std::nullopt;
    auto input = protocol::messages::decode_remote_input(*message->b);
    if (!input || !is_motion(*input) || !input->is_valid()) return std::nullopt;
    return std::move(*input);
}

}  // namespace

boost::asio::awaitable<void> receive_remote_motion(protocol::DeviceId peer, StreamHandle node,
                                                   StreamPair stream) {
    auto actions = node.action_parts().get<remote::InputSink>();
    while (true) {
        auto frame = co_await detail::read_frame(*stream.recv);
        if (!frame || !*frame) break;
        // Checked for every event, so turning remote input off ends the stream at the next one.
        if (!admitted(node, peer)) break;
        auto input = motion_event(**frame);
        if (!input) break;
        // Over the rate the event is dropped, never queued, so motion does not lag behind the phone.
        if (!node.remote_input().allow_motion(peer, node.clock().now())) continue;
        // Injecting may block: it runs on the blocking pool, and the next frame is read only after it, so the
        // events of one stream keep their order without holding up the core's workers.
        std::function<void()> inject = [actions, peer, input = std::move(*input)]() mutable {
            (void)actions->remote_input(peer, std::move(input));
        };
        // Operands named first: g++ 12 can destroy temporaries of a co_await operand twice.
        auto injecting = node.run_blocking(std::move(inject));
        co_await std::move(injecting);
    }
    (void)stream.send->finish();
}

}  // namespace vellumtide::core::streams
