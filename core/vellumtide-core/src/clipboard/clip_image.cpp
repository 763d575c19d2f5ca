/*
 * Receives one clipboard image over its own stream, puts it on the clipboard and answers with ok
 * or an error. receive_clipboard_image runs receive_image under a time limit; that coroutine
 * checks the header and the device's toggle, waits for one of the peer's slots, reads the
 * announced bytes and hands them to the clipboard writer on the blocking pool. Only an image the
 * writer accepted goes on to record, which adds it to the history and emits the events.
 */
#include "streams/common.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "streams/stream_registry.hpp"
#include "streams/streams.hpp"
#include "vellumtide/protocol/messages/decode.hpp"
#include "vellumtide/runtime/first_of.hpp"
#include "vellumtide/runtime/oneshot.hpp"
#include "vellumtide/core/session/clipboard_writer.hpp"

#include <array>
#include <exception>
#include <span>
#include <variant>

namespace vellumtide::core::streams {

namespace event = node::event;
namespace runtime = platform::runtime;
using protocol::ErrorCode;
using protocol::Message;

namespace {

// The code and text go to the peer as they are. The text is only a view, so it must point at
// storage that lasts, as the literals below do.
struct Refusal {
    ErrorCode::Kind code;
    std::string_view text;
};

constexpr Refusal invalid_image{ErrorCode::Kind::BadMessage, "invalid image"};
constexpr Refusal ended_early{ErrorCode::Kind::BadMessage, "the image ended early"};
constexpr Refusal clipboard_off{ErrorCode::Kind::Denied, "the clipboard is off for this device"};
constexpr Refusal cant_write{ErrorCode::Kind::Internal, "can't write the clipboard"};
constexpr Refusal too_long{ErrorCode::Kind::Internal, "the image took too long"};

struct Received {
    std::string mime;
    std::vector<std::uint8_t> bytes;
};

// What the blocking clipboard writer reports: the interface's refusal text, or the writer's own failure.
struct WriterFailed {
    std::string error;
};
using WriteOutcome = std::variant<std::monostate, std::string, WriterFailed>;

boost::asio::awaitable<std::expected<Received, Refusal>> receive_image(protocol::DeviceId peer, StreamHandle node,
                                                                       session::RecvHalf& recv) {
    auto frame = co_await detail::read_frame(recv);
    // A failed read and a missing frame get the same refusal.
    if (!frame || !*frame) co_return std::unexpected(invalid_image);
    auto message = Message::decode(**frame);
    if (!message || !message->expect_type("clip.image")) co_return std::unexpected(invalid_image);
    // An absent body reads as an empty map, which lacks both keys.
    static constexpr std::array<std::uint8_t, 1> empty_map{0xa0};
    const protocol::messages::Body body = message->b ? protocol::messages::Body(*message->b)
                                                     : protocol::messages::Body(empty_map);
    auto meta = protocol::messages::decode_clip_image_header(body);
    // The type and size are judged before the size steers any reading or allocation.
    if (!meta || !protocol::messages::is_valid_clip_image(meta->mime, meta->size)) {
        co_return std::unexpected(invalid_image);
    }
    // Checked before the slot is taken, so a device whose clipboard is off neither waits nor has
    // its image read.
    if (node.toggle_stored_off(peer, "clipboard")) co_return std::unexpected(clipboard_off);

    // A phone gets two images in flight; a further one waits here, before any of its bytes is held.
    auto slots = node.stream_registry().clip_image_slots(peer);
    // The permit lives until this coroutine ends, so the slot covers the reading as well as the
    // wait for the writer.
    auto permit = co_await slots->acquire();
    if (!permit) co_return std::unexpected(too_long);

    const auto size = static_cast<std::size_t>(meta->size);
    std::vector<std::uint8_t> buffer(clip_read_bytes, 0);
    Received received{std::move(meta->mime), {}};
    // Only what arrived is held: the announced size is never reserved up front.
    received.bytes.reserve(std::min(size, clip_read_bytes));
    while (received.bytes.size() < size) {
        // Never asks for more than is still missing: with 10 bytes to go, at most 10 are read,
        // even if the peer sends more.
        const std::size_t want = std::min(clip_read_bytes, size - received.bytes.size());
        auto got = co_await recv.read_some(std::span(buffer.data(), want));
        // Zero bytes means the stream ended before the announced size, so a partial image never
        // reaches the writer.
        if (!got || *got == 0) co_return std::unexpected(ended_early);
        received.bytes.insert(received.bytes.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
    }

    // The writer runs on the blocking pool; the wait for it can be abandoned at the time limit, the write not.
    auto [sender, receiver] = runtime::make_oneshot<WriteOutcome>();
    auto actions = node.action_parts().get<session::ClipboardWriter>();
    // The job owns copies of the type and the bytes, because it may still run after this coroutine
    // was abandoned, and record needs the originals later. std::function wants a copyable
    // callable, hence the shared pointer around the sender.
    auto write = [actions, mime = received.mime, bytes = received.bytes,
                  sender = std::make_shared<runtime::OneshotSender<WriteOutcome>>(std::move(sender))]() mutable {
        // Starts as monostate, which stands for success; only a refusal or an exception replaces
        // it.
        WriteOutcome outcome;
        try {
            auto written = actions->write_clipboard_image(mime, bytes);
            if (!written) outcome = std::move(written.error());
        } catch (const std::exception& error) {
            outcome = WriterFailed{error.what()};
        } catch (...) {
            outcome = WriterFailed{"unknown failure"};
        }
        (void)std::move(*sender).send(std::move(outcome));
    };
    // The lambda captures nothing on purpose: the handle and the job are parameters, which the
    // coroutine frame keeps, while captures would die with the temporary lambda.
    node.spawn_task("clipboard image writer", [](StreamHandle node, std::function<void()> work)
                                                   -> boost::asio::awaitable<void> {
        auto running = node.run_blocking(std::move(work));
        co_await std::move(running);
    }(node, std::move(write)));
    auto outcome = co_await receiver.receive();
    // Empty when the sender went away without sending.
    if (!outcome) {
        detail::clipboard_log().warn("clipboard writer failed error={}", "the writer ended without an answer");
        co_return std::unexpected(cant_write);
    }
    if (auto* failed = std::get_if<WriterFailed>(&*outcome)) {
        detail::clipboard_log().warn("clipboard writer failed error={}", failed->error);
        co_return std::unexpected(cant_write);
    }
    if (auto* reason = std::get_if<std::string>(&*outcome)) {
        detail::clipboard_log().warn("can't put an image on the clipboard reason={}", *reason);
        co_return std::unexpected(cant_write);
    }
    co_return received;
}

void record(const StreamHandle& node, const protocol::DeviceId& peer, const Received& image) {
    const auto name = node.device_name(peer);
    auto history = node.clipboard_history();
    // If the history doesn't take the image, the entry and the history event are skipped, but the
    // received event below still goes out, as the image is on the clipboard by then.
    if (auto added = history->add_image(image.mime, image.bytes, name, true)) {
        (void)node.replace_clip_entry(peer, name, true, image.mime, added->id, added->dropped);
        node.emit_event(event::ClipboardHistoryChanged{});
    }
    node.emit_event(event::ClipboardReceived{peer});
}

}  // namespace

boost::asio::awaitable<void> receive_clipboard_image(protocol::DeviceId peer, StreamHandle node,
                                                     StreamPair stream) {
    Message reply{std::string(protocol::type_ok)};
    {
        // This inner block frees the image before the reply is written and its receipt awaited.
        auto receiving = receive_image(peer, node, *stream.recv);
        // One limit covers the header, the wait for a slot, the bytes and the writer's answer
        // together.
        auto outcome = co_await runtime::with_timeout(node.clock(), clip_image_limit, std::move(receiving));
        // The outer result belongs to the time limit, the inner one to receive_image.
        if (!outcome) {
            reply = Message::error(ErrorCode(too_long.code), too_long.text);
        } else if (!*outcome) {
            reply = Message::error(ErrorCode(outcome->error().code), outcome->error().text);
        } else {
            record(node, peer, **outcome);
        }
    }
    // After a refusal the peer may still be sending, so it is told to stop; after an ok the
    // announced bytes have all been read.
    if (reply.t != protocol::type_ok) stream.recv->stop(0);
    (void)co_await detail::write_message(*stream.send, reply);
    (void)stream.send->finish();
    (void)co_await stream.send->wait_received();
}

}  // namespace vellumtide::core::streams
