/*
 * Turns a pairing connection into a single queue of inputs and offers the sending side beside it.
 * `open` spawns a reader that pushes decoded messages and the ends of stream and connection into
 * the queue; the sink from `answer_sink` pushes the local answer into the same queue, and `next`
 * takes inputs out one at a time. Reader and channel share just the queue, the connection and the
 * done notification, held by handle, so the reader can outlive the channel object. `close` has to
 * end the connection before it waits for the reader.
 */
#include "driver.hpp"

#include "error_conversion.hpp"
#include "vellumtide/protocol/frame.hpp"
#include "vellumtide/protocol/messages/decode.hpp"
#include "vellumtide/runtime/first_of.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <spdlog/spdlog.h>

namespace vellumtide::core::pairing::detail {

namespace asio = boost::asio;
namespace p2p = platform::p2p;
namespace runtime = platform::runtime;

namespace {

/// Reads frames until the stream or the connection ends; the last input says how it ended.
asio::awaitable<void> read_inputs(p2p::Connection connection, p2p::RecvStream stream,
                                  runtime::Sender<Input> inputs) {
    for (;;) {
        auto frame = co_await protocol::frame::read_frame(stream);
        // A read has three outcomes: an error, an empty value when the stream ended cleanly, or a
        // frame. Only the last one keeps the loop going.
        if (frame && *frame) {
            auto message = protocol::Message::decode(**frame);
            if (!message) {
                (void)inputs.try_send(ReadFailed{error::from_protocol_error(std::move(message.error()))});
                co_return;
            }
            // A refused send ends the reader at once, without waiting for the connection to close.
            if (!inputs.try_send(Received{std::move(*message)})) co_return;
            continue;
        }
        // A failed read on a connection that has ended is that end; the run wants its close code.
        if (!frame && !connection.close_reason()) {
            (void)inputs.try_send(ReadFailed{error::from_protocol_error(std::move(frame.error()))});
            co_return;
        }
        // A clean stream end yields two inputs in this order, `StreamEnded` and later
        // `ConnectionClosed`. An initiator that has sent its last message ignores the first and
        // takes its result from the second.
        if (frame) (void)inputs.try_send(StreamEnded{});
        auto reason = co_await connection.closed();
        (void)inputs.try_send(ConnectionClosed{std::move(reason)});
        co_return;
    }
}

// Takes the receiver by value, so the handle lives in the coroutine's own frame while a timeout
// runs over it. An ended channel gives none, which the caller cannot tell from an expired
// deadline.
asio::awaitable<std::optional<Input>> receive_one(runtime::Receiver<Input> inputs) {
    auto input = co_await inputs.receive();
    if (!input) co_return std::nullopt;
    co_return std::move(*input);
}

}  // namespace

PairingChannel::PairingChannel(p2p::Connection connection, p2p::SendStream send, runtime::Clock& clock,
                               std::pair<runtime::Sender<Input>, runtime::Receiver<Input>> inputs)
    : m_connection(std::move(connection)),
      m_send(std::move(send)),
      m_clock(clock),
      m_inputs_in(std::move(inputs.first)),
      m_inputs(std::move(inputs.second)) {}

asio::awaitable<std::unique_ptr<PairingChannel>> PairingChannel::open(p2p::Connection connection,
                                                                      p2p::BiStream stream,
                                                                      runtime::Clock& clock) {
    // The constructor is private, which rules out `make_unique`. The connection is copied here
    // because the reader gets it by move below; the stream's two halves go separate ways.
    std::unique_ptr<PairingChannel> channel(new PairingChannel(connection, std::move(stream.send), clock, runtime::make_unbounded_channel<Input>()));
    auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(executor, read_inputs(std::move(connection), std::move(stream.recv), channel->m_inputs_in),
                   [done = channel->m_reader_done](std::exception_ptr failure) {
                       // An exception reaches the log but not the queue, so a waiting `next`
                       // learns nothing of it.
                       if (failure) {
                           try {
                               std::rethrow_exception(failure);
                           } catch (const std::exception& e) {
                               spdlog::error("pairing reader failed error=\"{}\"", e.what());
                           } catch (...) {
                               spdlog::error("pairing reader failed");
                           }
                       }
                       // Runs after a failure as well; otherwise `close` would wait for a reader
                       // that is already gone.
                       done->notify_one();
                   });
    co_return channel;
}

// A destructor cannot await, so it asks for the close and leaves the reader to end by itself. Code
// 1 matters: an initiator at the other end takes just code 0 as success.
PairingChannel::~PairingChannel() {
    // A run abandoned without `close` (its task was destroyed): the reader still ends with the connection.
    if (!m_reader_ended) m_connection.close(1, "failed");
}

asio::awaitable<std::optional<Input>> PairingChannel::next(std::optional<Clock::time_point> deadline) {
    if (!deadline) co_return co_await receive_one(m_inputs);
    const auto now = m_clock.now();
    // A deadline already reached wins over inputs still in the queue. Otherwise the rest of the
    // time is the wait: a deadline at 30 s seen at 12 s waits 18 s.
    if (*deadline <= now) co_return std::nullopt;
    auto input = co_await runtime::with_timeout(m_clock, *deadline - now, receive_one(m_inputs));
    if (!input) co_return std::nullopt;
    co_return std::move(*input);
}

asio::awaitable<std::expected<void, RequestError>> PairingChannel::send(const protocol::Message& message) {
    // Encoding comes first, so a message that cannot be encoded leaves the stream untouched.
    auto framed = message.encode_frame();
    if (!framed) co_return std::unexpected(error::from_protocol_error(std::move(framed.error())));
    auto written = co_await protocol::frame::write_framed(m_send, std::span<const std::uint8_t>(*framed));
    if (!written) co_return std::unexpected(error::from_protocol_error(std::move(written.error())));
    co_return std::expected<void, RequestError>{};
}

void PairingChannel::finish_sending() { (void)m_send.finish(); }

// The sink holds its own copy of the sender and no pointer to the channel, so an answer given
// after the channel is gone does not touch it.
ConfirmationSlot::Answer PairingChannel::answer_sink() const {
    return [inputs = m_inputs_in](bool matches) { (void)inputs.try_send(LocalAnswer{matches}); };
}

asio::awaitable<std::optional<p2p::CloseReason>> close_after_failure(const p2p::Connection& connection) {
    // Real time, not the node's clock: this waits for packets, and a paused test clock must not stall it.
    constexpr std::chrono::seconds moment{2};
    // A close already known is returned without waiting. None after the two seconds makes `drive`
    // fail with the send's own error.
    if (auto reason = connection.close_reason()) co_return *reason;
    auto closed = co_await runtime::with_timeout(runtime::steady_clock(), moment, connection.closed());
    if (!closed) co_return std::nullopt;
    co_return std::move(*closed);
}

asio::awaitable<void> PairingChannel::await_close(Clock::duration limit) {
    if (m_connection.close_reason()) co_return;
    (void)co_await runtime::with_timeout(m_clock, limit, m_connection.closed());
}

asio::awaitable<void> PairingChannel::close(std::uint64_t code, std::string_view reason) {
    // Must come before the wait: the reader may be suspended until the connection closes, and
    // waiting first would hang.
    m_connection.close(code, reason);
    if (!m_reader_ended) {
        (void)co_await m_reader_done->wait();
        m_reader_ended = true;
    }
}

DeviceReader device_reader() {
    return [](std::span<const std::uint8_t> encoded) -> std::expected<protocol::DeviceInfo, std::string> {
        auto info = protocol::messages::decode_device_info(encoded);
        if (!info) return std::unexpected(info.error().text);
        return std::move(*info);
    };
}

}  // namespace vellumtide::core::pairing::detail
