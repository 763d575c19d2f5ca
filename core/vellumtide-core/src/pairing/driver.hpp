#pragma once
// Runs a handshake state machine over a pairing connection: a reader task turns the stream's frames (and the
// connection's end) into inputs, the local user's answer joins them through the confirmation slot, and each
// machine's deadline is a wait on the node's clock. Every run happens on one strand.

#include "vellumtide/core/node/events.hpp"
#include "vellumtide/core/pairing/handshake.hpp"
#include "vellumtide/core/pairing/state.hpp"
#include "vellumtide/core/request_error.hpp"
#include "vellumtide/p2p/endpoint.hpp"
#include "vellumtide/protocol/message.hpp"
#include "vellumtide/runtime/channel.hpp"
#include "vellumtide/runtime/clock.hpp"
#include "vellumtide/runtime/notify.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

namespace vellumtide::core::pairing::detail {

struct Received {
    protocol::Message message;
};
/// The peer finished its sending direction.
struct StreamEnded {};
struct ReadFailed {
    RequestError error;
};
struct ConnectionClosed {
    platform::p2p::CloseReason reason;
};
struct LocalAnswer {
    bool matches = false;
};
using Input = std::variant<Received, StreamEnded, ReadFailed, ConnectionClosed, LocalAnswer>;

/// How the connection ended, when it has ended or ends within a moment. A peer that refuses at once (closing
/// with its reason) makes our first open or write fail before the reader has seen that close.
[[nodiscard]] boost::asio::awaitable<std::optional<platform::p2p::CloseReason>> close_after_failure(
    const platform::p2p::Connection& connection);

/// The machine's step for the connection's end.
template <class Machine>
Step on_closed(Machine& machine, const platform::p2p::CloseReason& reason, Clock::time_point now) {
    if constexpr (requires { machine.on_connection_closed(std::optional<std::uint64_t>{}, "", now); }) {
        std::optional<std::uint64_t> code;
        if (reason.kind == platform::p2p::CloseKind::ApplicationClosed) code = reason.code;
        return machine.on_connection_closed(code, reason.text(), now);
    } else {
        return machine.abort(RequestError::network("pairing ended unexpectedly: " + reason.text()));
    }
}

/// One pairing connection and its one stream. Await `close` before dropping it: the reader task ends only once
/// the connection has closed.
class PairingChannel {
public:
    /// Starts the reader on the awaiting task's executor.
    [[nodiscard]] static boost::asio::awaitable<std::unique_ptr<PairingChannel>> open(
        platform::p2p::Connection connection, platform::p2p::BiStream stream, platform::runtime::Clock& clock);
    ~PairingChannel();
    PairingChannel(const PairingChannel&) = delete;
    PairingChannel& operator=(const PairingChannel&) = delete;

    /// The next input; none once `deadline` has come.
    [[nodiscard]] boost::asio::awaitable<std::optional<Input>> next(std::optional<Clock::time_point> deadline);
    /// Writes one message as one frame.
    [[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> send(const protocol::Message& message);
    void finish_sending();
    /// Feeds the local user's answer into this channel's inputs; for the confirmation slot.
    [[nodiscard]] ConfirmationSlot::Answer answer_sink() const;
    /// Waits at most `limit` for the connection to end.
    [[nodiscard]] boost::asio::awaitable<void> await_close(Clock::duration limit);
    /// Closes the connection (only its first close counts) and waits for the reader to end.
    [[nodiscard]] boost::asio::awaitable<void> close(std::uint64_t code, std::string_view reason);
    [[nodiscard]] platform::p2p::Connection& connection() { return m_connection; }
    [[nodiscard]] platform::runtime::Clock& clock() { return m_clock; }

private:
    PairingChannel(platform::p2p::Connection connection, platform::p2p::SendStream send,
                   platform::runtime::Clock& clock,
                   std::pair<platform::runtime::Sender<Input>, platform::runtime::Receiver<Input>> inputs);

    platform::p2p::Connection m_connection;
    platform::p2p::SendStream m_send;
    platform::runtime::Clock& m_clock;
    platform::runtime::Sender<Input> m_inputs_in;
    platform::runtime::Receiver<Input> m_inputs;
    std::shared_ptr<platform::runtime::Notify> m_reader_done = std::make_shared<platform::runtime::Notify>();
    bool m_reader_ended = false;
};

/// What a run needs of the node besides its connection.
struct RunContext {
    PairingState& state;
    protocol::DeviceId peer;
    std::function<void(node::NodeEvent)> emit;
    /// Called after each step was carried out, with the error of a send that failed; the responder's failure
    /// accounting.
    std::function<void(const Step& step, const std::optional<RequestError>& send_error)> after_step;
};

/// The node's reader of a `device` value.
[[nodiscard]] DeviceReader device_reader();

template <class Machine>
bool is_confirming(const Machine& machine) {
    if constexpr (requires { Machine::State::Confirming; }) {
        return machine.state() == Machine::State::Confirming;
    } else {
        return false;
    }
}

/// Carries out `step` and every later one until the machine finished (the peer's description) or failed.
template <class Machine>
boost::asio::awaitable<std::expected<protocol::DeviceInfo, RequestError>> drive(Machine& machine,
                                                                                PairingChannel& channel,
                                                                                RunContext& context, Step step) {
    std::optional<ConfirmationSlot::Claim> claim;
    auto release = [&] {
        if (claim) context.state.slot.release(*claim);
        claim.reset();
    };
    for (;;) {
        std::optional<RequestError> send_error;
        for (const auto& message : step.send) {
            auto sent = co_await channel.send(message);
            if (!sent) {
                send_error = std::move(sent.error());
                break;
            }
        }
        if (!send_error && step.finish_sending) channel.finish_sending();
        if (context.after_step) context.after_step(step, send_error);
        if (step.failed) {
            release();
            co_return std::unexpected(send_error ? std::move(*send_error) : std::move(*step.failed));
        }
        if (send_error) {
            auto reason = co_await close_after_failure(channel.connection());
            step = reason ? on_closed(machine, *reason, channel.clock().now()) : machine.abort(std::move(*send_error));
            continue;
        }
        if (step.comparing) {
            claim = context.state.slot.begin(context.peer, channel.answer_sink());
            if (!claim) {
                step = machine.abort(RequestError::denied());
                continue;
            }
            context.emit(node::event::Pairing{node::event::pairing_status::Code{*step.comparing, context.peer}});
        }
        if (!is_confirming(machine)) release();
        if (step.finished) co_return *machine.peer_device();

        auto input = co_await channel.next(machine.next_deadline());
        const auto now = channel.clock().now();
        if (!input) {
            step = machine.on_time(now);
        } else if (auto* received = std::get_if<Received>(&*input)) {
            step = machine.on_message(received->message, now);
        } else if (std::holds_alternative<StreamEnded>(*input)) {
            step = machine.on_stream_end(now);
        } else if (auto* failed = std::get_if<ReadFailed>(&*input)) {
            step = machine.abort(std::move(failed->error));
        } else if (auto* closed = std::get_if<ConnectionClosed>(&*input)) {
            step = on_closed(machine, closed->reason, now);
        } else {
            step = machine.on_local_answer(std::get<LocalAnswer>(*input).matches, now);
        }
    }
}

}  // namespace vellumtide::core::pairing::detail
