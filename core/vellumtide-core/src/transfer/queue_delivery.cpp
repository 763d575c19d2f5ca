// Delivery of one queued message-like send over the device's live session, and the settling of its row.

#include "error_conversion.hpp"
#include "vellumtide/protocol/messages/text.hpp"
#include "vellumtide/core/requests/bodies.hpp"
#include "vellumtide/core/transfer/delivery_handle.hpp"
#include "vellumtide/core/requests/phone_request.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "vellumtide/core/transfer/send_queue.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/core/store/store.hpp"
#include "session/link_stream.hpp"
#include "vellumtide/protocol/frame.hpp"
#include "vellumtide/protocol/messages/body_writer.hpp"
#include "vellumtide/protocol/messages/peer_input.hpp"
#include "vellumtide/runtime/first_of.hpp"

#include <limits>
#include <variant>

namespace vellumtide::core::node {

namespace asio = boost::asio;
namespace cbor = protocol::cbor;
using protocol::DeviceId;
using protocol::Message;
using SessionPtr = std::shared_ptr<session::Session>;
using Outcome = std::expected<void, RequestError>;

// The queue refuses larger images when they are queued, and the receiving side refuses them on the stream.
static_assert(store::max_queued_image_bytes == protocol::messages::max_clip_image_bytes);

namespace {

// Covers the whole exchange, from opening the stream to reading the phone's answer.
constexpr std::chrono::seconds image_exchange_limit{60};

// Decides in `settle` between another attempt and a final failure: the kinds named here are
// retried, and the others mark the row as failed at once.
bool is_transient(const RequestError& error) {
    const auto kind = error.kind();
    return kind == RequestError::Kind::Offline || kind == RequestError::Kind::TimedOut ||
           kind == RequestError::Kind::Network;
}

/// 1 to 64 bytes without C0 or C1 control characters (nor DEL).
bool is_valid_capture_id(std::string_view id) {
    // The length is counted in bytes, so characters outside ASCII use up more than one of the 64.
    if (id.empty() || id.size() > 64) {
        return false;
    }
    for (std::size_t i = 0; i < id.size(); ++i) {
        const auto u = static_cast<unsigned char>(id[i]);
        if (u < 0x20 || u == 0x7f) {
            return false;
        }
        // U+0080..U+009F are written 0xC2 0x80..0x9F in UTF-8.
        if (u == 0xc2 && i + 1 < id.size()) {
            // The pair 0xC2 0x85 is refused as U+0085, while 0xC2 0xA9 passes because 0xA9 lies
            // above 0x9F.
            const auto next = static_cast<unsigned char>(id[i + 1]);
            if (next >= 0x80 && next <= 0x9f) {
                return false;
            }
        }
    }
    return true;
}

Message with_body(std::string_view type, cbor::MapBuilder map) {
    Message message{std::string(type)};
    message.b = map.finish();
    return message;
}

// Sends a request and waits for its reply; a reply that expect_reply does not take as "ok" comes
// back as the RequestError.
asio::awaitable<Outcome> request_ok(SessionPtr session, Message message) {
    auto exchange = requests::request_on(std::move(session), std::move(message));
    auto reply = requests::expect_reply(co_await std::move(exchange), protocol::type_ok);
    if (!reply) {
        co_return std::unexpected(std::move(reply.error()));
    }
    co_return Outcome{};
}

// `id` and `clip` are references held across the await, so the caller's send must outlive this
// coroutine; `carry` awaits it while the send is still in place.
asio::awaitable<Outcome> deliver_clipboard(DeliveryHandle node, SessionPtr session, const std::string& id,
                                           const store::ClipboardPayload& clip) {
    // Read now because `session` is moved into the request, and the peer is needed again for the
    // name and the history.
    const auto peer = session->peer();
    // Checked before anything is sent. Denied is not a transient error, so the row ends as failed
    // and is not tried again.
    if (!node.toggle_on(peer, "clipboard")) {
        co_return std::unexpected(RequestError::denied());
    }
    auto asking = request_ok(std::move(session), node.clip_message(clip.text, clip.html, clip.rtf));
    auto sent = co_await std::move(asking);
    if (!sent) {
        co_return sent;
    }
    const auto name = node.device_name(peer);
    // A send cancelled while the phone answered is not recorded as sent.
    if (auto exists = node.store().queued_send_exists(id); exists && *exists) {
        // A failed lookup skips the history just as a missing row does. The send still counts as
        // delivered, since the phone has already confirmed it.
        const auto history = node.clipboard_history();
        if (auto added = history->add_text(clip.text, name, false)) {
            (void)node.replace_clip_entry(peer, name, false, "text", added->id, added->dropped);
            node.emit_event(event::ClipboardHistoryChanged{});
        }
    }
    co_return Outcome{};
}

// The order on the stream is fixed: a header frame, a frame with the type and size, the raw image
// bytes without a frame, the end of the send side, then one answer frame from the phone.
asio::awaitable<Outcome> image_exchange(SessionPtr session, std::string mime, std::vector<std::uint8_t> bytes) {
    auto opening = session->open_stream();
    auto opened = co_await std::move(opening);
    if (!opened) {
        co_return std::unexpected(std::move(opened.error()));
    }
    auto& stream = *opened;
    // The adapters refer to the stream's two halves, which `opened` keeps alive until the
    // coroutine ends.
    session::detail::SendAdapter out{*stream.send};
    session::detail::RecvAdapter in{*stream.recv};
    // Kept in a named variable because the span given to write_frame points into it while the
    // write is awaited.
    const auto header_bytes = requests::bodies::stream_header({"clip", "image", 1}).encode();
    auto writing_header = protocol::frame::write_frame(out, std::span<const std::uint8_t>(header_bytes));
    if (auto written = co_await std::move(writing_header); !written) {
        co_return std::unexpected(error::from_protocol_error(std::move(written.error())));
    }
    cbor::MapBuilder meta;
    cbor::put_text(meta, "mime", mime);
    // The image bytes follow without a frame of their own, so this size is what announces their
    // length.
    meta.entry("size").uint(bytes.size());
    const auto meta_bytes = with_body("clip.image", std::move(meta)).encode();
    auto writing_meta = protocol::frame::write_frame(out, std::span<const std::uint8_t>(meta_bytes));
    if (auto written = co_await std::move(writing_meta); !written) {
        co_return std::unexpected(error::from_protocol_error(std::move(written.error())));
    }
    auto writing = stream.send->write(bytes);
    // A failed write does not return yet. The phone may have refused the image while bytes were
    // still going out, and its answer tells more than the broken write.
    auto wrote = co_await std::move(writing);
    std::expected<void, session::LinkError> finished;
    if (wrote) {
        // The send side is ended after a complete write only. Otherwise `finished` keeps its
        // default, a success, which is why `wrote` has to be checked before it below.
        finished = stream.send->finish();
    }
    auto reading = protocol::frame::read_frame(in);
    auto frame = co_await std::move(reading);
    if (!frame) {
        co_return std::unexpected(error::from_protocol_error(std::move(frame.error())));
    }
    // The stream ended without an answer. The network error is transient, so `settle` keeps the
    // row for another attempt.
    if (!*frame) {
        co_return std::unexpected(RequestError::network("closed stream"));
    }
    auto reply = Message::decode(**frame);
    if (!reply) {
        co_return std::unexpected(error::from_protocol_error(std::move(reply.error())));
    }
    if (auto ok = requests::expect_reply(std::move(*reply), protocol::type_ok); !ok) {
        co_return std::unexpected(std::move(ok.error()));
    }
    // The phone's answer comes first: a write that failed after it still counts as a lost connection.
    if (!wrote) {
        co_return std::unexpected(RequestError::network(wrote.error().text));
    }
    if (!finished) {
        co_return std::unexpected(RequestError::network(finished.error().text));
    }
    co_return Outcome{};
}

asio::awaitable<Outcome> deliver_clipboard_image(DeliveryHandle node, SessionPtr session,
                                                 const store::ClipboardImagePayload& image,
                                                 std::optional<std::vector<std::uint8_t>> blob) {
    // A missing blob counts as size 0, which the check refuses. Past this point `blob` therefore
    // holds a value, and the later `*blob` relies on that.
    if (auto refused = check_clip_image(image.mime, blob ? blob->size() : 0)) {
        co_return std::unexpected(std::move(*refused));
    }
    const auto peer = session->peer();
    // The three layers are the store's result, whether a value is stored, and the value. Only a
    // toggle stored as off refuses; an unset one or a failed read lets the send go on.
    if (auto toggle = node.store().peer_toggle(peer, "clipboard"); toggle && *toggle && !**toggle) {
        co_return std::unexpected(RequestError::denied());
    }
    auto record = node.store().peer(peer);
    if (!record) {
        co_return std::unexpected(std::move(record.error()));
    }
    // A device without a record is treated like one that does not announce the capability.
    // Unsupported is not transient, so the row fails without a retry.
    if (!*record || !(*record)->caps.contains("clip.image")) {
        co_return std::unexpected(RequestError::unsupported());
    }
    // The type and bytes are copied into the exchange, because the history entry below needs them
    // again.
    auto exchange = exchange_clip_image(session, image.mime, *blob);
    if (auto done = co_await std::move(exchange); !done) {
        co_return done;
    }
    const auto name = node.device_name(peer);
    const auto history = node.clipboard_history();
    // The phone already has the image by now, so a history that cannot be written does not turn
    // the send into a failure.
    if (auto added = history->add_image(image.mime, *blob, name, false)) {
        (void)node.replace_clip_entry(peer, name, false, image.mime, added->id, added->dropped);
        node.emit_event(event::ClipboardHistoryChanged{});
    }
    co_return Outcome{};
}

/// What a delivered send leaves to be stored with its settling: the timeline entry of a sent link.
using Delivered = std::expected<std::optional<store::TimelineEntry>, RequestError>;

/// `known`: the device's record for the method as the drain's take of the send read it.
asio::awaitable<Delivered> deliver_link(DeliveryHandle node, SessionPtr session, const store::LinkPayload& link,
                                        std::optional<std::optional<store::PeerMethod>> known) {
    // Checked before the store is read or anything is sent. An internal error is not transient, so
    // such a link is not retried.
    if (!protocol::messages::is_web_link(link.url)) {
        co_return std::unexpected(RequestError::internal("not a web or map link"));
    }
    const auto peer = session->peer();
    // One read for the method and for the name the timeline entry is stored under.
    auto declared = known ? store::Result<std::optional<store::PeerMethod>>(std::move(*known))
                          : node.store().peer_method(peer, store::link_open_method);
    // `known` has two layers. With the outer one empty, the store was asked just now; with only
    // the inner one empty, the lookup was already done and found no record, which ends as
    // unsupported below.
    if (!declared) {
        co_return std::unexpected(std::move(declared.error()));
    }
    if (!*declared || !(*declared)->declared) {
        co_return std::unexpected(RequestError::unsupported());
    }
    // Taken before the request for the timeline entry made after it, which saves a second read of
    // the store.
    std::string name = std::move((*declared)->name);
    cbor::MapBuilder map;
    cbor::put_text(map, "url", link.url);
    if (link.title) {
        cbor::put_text(map, "title", *link.title);
    }
    auto asking = request_ok(std::move(session), with_body(store::link_open_method, std::move(map)));
    auto sent = co_await std::move(asking);
    if (!sent) {
        co_return std::unexpected(std::move(sent.error()));
    }
    auto preview = node.link_previews()->preview(
        link.url, link.title ? std::optional<std::string_view>(*link.title) : std::nullopt);
    // The entry is returned and not stored here, so that `settle_delivered` can write it in the
    // transaction that removes the row.
    co_return node.timeline_entry(store::TimelineKind::Link, peer, std::move(name), false, std::move(preview.title),
                                  std::move(preview.subtitle), link.url);
}

asio::awaitable<Outcome> deliver_camera_request(DeliveryHandle node, SessionPtr session,
                                                const store::CameraRequestPayload& request) {
    if (!is_valid_capture_id(request.request_id)) {
        co_return std::unexpected(RequestError::protocol("invalid continuity camera request_id"));
    }
    const auto peer = session->peer();
    // The same rule as for images: only a stored "off" refuses.
    if (auto toggle = node.store().peer_toggle(peer, "photos"); toggle && *toggle && !**toggle) {
        co_return std::unexpected(RequestError::denied());
    }
    const auto captures = node.captures();
    if (!captures->takes_results()) {
        // The phone would take the picture, and nothing here would ever receive it.
        co_return std::unexpected(RequestError::other(std::string(requests::not_supported_here)));
    }
    cbor::MapBuilder map;
    cbor::put_text(map, "request_id", request.request_id);
    cbor::put_text(map, "mode", request.mode == store::CaptureMode::Scan ? "scan" : "photo");
    // Remembered before the request leaves: the phone may send its picture before the send is confirmed here.
    captures->asked(peer, request.request_id);
    auto sending = session->send(with_body("camera.capture.request", std::move(map)));
    if (auto sent = co_await std::move(sending); !sent) {
        // The request did not go out, so the note made by `asked` is taken back; otherwise it
        // would stay behind for a request that failed.
        captures->take(peer, request.request_id);
        co_return sent;
    }
    // Success means that the message was sent. Unlike a clipboard text or a link, no reply is
    // awaited; the picture comes later, if at all.
    co_return Outcome{};
}

// Brings outcomes without a timeline entry into the form `settle` takes: an error stays an error,
// and success holds an empty optional.
Delivered delivered(Outcome outcome) {
    if (!outcome) {
        return std::unexpected(std::move(outcome.error()));
    }
    return std::optional<store::TimelineEntry>();
}

// Picks the delivery by payload type and returns its result without touching the row; `settle`
// does that afterwards. `send` is a reference that the deliveries read across awaits, so it must
// live until this coroutine ends. `link_method` is used for links alone.
asio::awaitable<Delivered> carry(DeliveryHandle node, SessionPtr session, store::QueuedSend& send,
                                 std::optional<std::optional<store::PeerMethod>> link_method = std::nullopt) {
    auto& payload = send.payload;
    // Each call is named before it is awaited: g++ 12 can destroy temporaries of a co_await operand twice.
    if (const auto* clip = std::get_if<store::ClipboardPayload>(&payload)) {
        auto delivering = deliver_clipboard(std::move(node), std::move(session), send.info.id, *clip);
        auto outcome = co_await std::move(delivering);
        co_return delivered(std::move(outcome));
    }
    if (const auto* image = std::get_if<store::ClipboardImagePayload>(&payload)) {
        // The image bytes are moved out of `send`, which avoids a copy and leaves its blob empty.
        // The payload itself stays, because settling passes it to the store.
        auto delivering = deliver_clipboard_image(std::move(node), std::move(session), *image,
                                                  std::exchange(send.payload_blob, std::nullopt));
        auto outcome = co_await std::move(delivering);
        co_return delivered(std::move(outcome));
    }
    if (const auto* link = std::get_if<store::LinkPayload>(&payload)) {
        auto delivering = deliver_link(std::move(node), std::move(session), *link, std::move(link_method));
        co_return co_await std::move(delivering);
    }
    if (const auto* task = std::get_if<store::TaskNotifyPayload>(&payload)) {
        auto sending = node.send_task_notify(std::move(session), task->task);
        auto outcome = co_await std::move(sending);
        co_return delivered(std::move(outcome));
    }
    if (const auto* camera = std::get_if<store::CameraRequestPayload>(&payload)) {
        auto delivering = deliver_camera_request(std::move(node), std::move(session), *camera);
        auto outcome = co_await std::move(delivering);
        co_return delivered(std::move(outcome));
    }
    // A payload that matches none of the types above ends here. The error is not transient, so the
    // row is marked as failed and does not come round again.
    co_return std::unexpected(RequestError::internal("file payload routed to the message path"));
}

// Stops at the largest value where the sum would overflow: with a = max - 5 and b = 10, a is
// greater than max - 10, so the result is max. `b` must not be negative, or max - b would overflow
// itself.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    return a > std::numeric_limits<std::int64_t>::max() - b ? std::numeric_limits<std::int64_t>::max() : a + b;
}

/// A delivered send's row goes, with its timeline entry when it has one, in one transaction; should that fail,
/// each is tried on its own, as they were before they shared one. With `take_next` given, not fired, and the device
/// still connected, the same transaction takes the device's next head, returned with the session it goes out on.
std::optional<NextSend> settle_delivered(const DeliveryHandle& node, const session::Session& session,
                                         const store::QueuedSend& send, std::optional<store::TimelineEntry> entry,
                                         const platform::runtime::CancellationToken* take_next) {
    auto& store = node.store();
    const auto& id = send.info.id;
    std::optional<NextSend> next;
    std::optional<store::SettledSend> settled;
    // Stays null without a token, after cancellation or when the device has no session now. The
    // row is then settled alone and no next send is taken, so none is marked without a session to
    // carry it.
    auto live = take_next != nullptr && !take_next->is_cancelled() ? node.session(session.peer()) : nullptr;
    if (live) {
        // Read once, so that the store and the returned NextSend work with the same time.
        const auto now = node.unix_ms_now();
        if (auto both = store.settle_and_take_next(id, send.payload, entry, node.timeline_seconds_now(),
                                                   session.peer(), now)) {
            settled = both->settled;
            next = NextSend{std::move(both->next), std::move(live), now};
        }
    } else if (auto one = store.settle_delivered_send(id, send.payload, entry, node.timeline_seconds_now())) {
        settled = *one;
    }
    // Empty when the transaction failed, whichever of the two calls was tried; the branch below
    // then does the steps one by one.
    if (settled) {
        // The timeline event goes out only if an entry was really stored with the settling.
        if (settled->timeline_id) {
            node.emit_event(event::TimelineChanged{});
        }
    } else {
        if (entry) {
            (void)node.insert_timeline_entry(std::move(*entry));
        }
        (void)store.remove_queued_send(id);  // also removes the send's staging folder
    }
    // Sent on both paths, after the store calls, so that listeners who read the queue again see
    // their effect.
    node.emit_event(event::SendQueueChanged{});
    return next;
}

/// Writes the outcome to the row; store failures change nothing more. The next head when the settling took it
/// (see `settle_delivered`).
std::optional<NextSend> settle(const DeliveryHandle& node, const session::Session& session,
                               const store::QueuedSend& send, Delivered outcome,
                               const platform::runtime::CancellationToken* take_next) {
    auto& store = node.store();
    const auto& id = send.info.id;
    if (outcome) {
        return settle_delivered(node, session, send, std::move(*outcome), take_next);
    }
    // The text is stored with the row in each of the failure branches below.
    const auto text = outcome.error().message();
    if (!is_transient(outcome.error())) {
        (void)store.mark_send_failed(id, text);
    } else if (session.cancel_token().is_cancelled() || session.link().close_reason() ||
               !node.session(session.peer())) {
        // The session went away: no attempt is counted, and the next session sends everything at once.
        (void)store.schedule_send_retry(id, 0, 0, text);
        (void)store.wake_send_queue(session.peer());
    } else {
        // Counts this attempt without wrapping round to 0 at the largest value, which would start
        // the retries afresh. A row with 2 attempts asks retry_delay for 3.
        const auto attempts = send.info.attempts == std::numeric_limits<std::uint32_t>::max() ? send.info.attempts
                                                                                              : send.info.attempts + 1;
        // No delay means that no further attempt is allowed, and the row is marked as failed in
        // the else branch.
        if (const auto delay = retry_delay(attempts)) {
            // With a current time of 1,000 and a delay of 500, the row is due at 1,500.
            const auto due = saturating_add(node.unix_ms_now(), delay->count());
            (void)store.schedule_send_retry(id, attempts, due, text);
        } else {
            (void)store.mark_send_failed(id, text);
        }
    }
    // The delivered path has returned above and sends its own event, so each settling sends this
    // one once. After a failure no next head is handed back.
    node.emit_event(event::SendQueueChanged{});
    return std::nullopt;
}

}  // namespace

// Runs the exchange under the time limit. `session` is copied into it and not moved, because
// `clock` refers to the session's own clock and is used for as long as the wait lasts.
asio::awaitable<Outcome> exchange_clip_image(SessionPtr session, std::string mime, std::vector<std::uint8_t> bytes) {
    auto& clock = session->clock();
    auto exchange = image_exchange(session, std::move(mime), std::move(bytes));
    auto done = co_await platform::runtime::with_timeout(clock, image_exchange_limit, std::move(exchange));
    // The outer result is empty when the limit passed; the inner one is the exchange's own
    // outcome. A timeout is transient, so a queued image is tried again.
    if (!done) {
        co_return std::unexpected(RequestError::timed_out());
    }
    co_return std::move(*done);
}

// Gives the reason for refusal, or nullopt when the image may go. Size comes before type, so an
// oversized image is reported as too large whatever its type is.
std::optional<RequestError> check_clip_image(std::string_view mime, std::size_t size) {
    if (size == 0) {
        return RequestError::internal("Queued clipboard image payload is missing");
    }
    if (size > protocol::messages::max_clip_image_bytes) {
        return RequestError::too_large();
    }
    // The receiving side's own check: what passes here is what the phone takes.
    if (!protocol::messages::is_valid_clip_image(mime, size)) {
        return RequestError::internal("not a PNG or JPEG image");
    }
    return std::nullopt;
}

// The result tells whether the row could be marked, not whether the phone got the message: a
// failed delivery is written to the row by `settle`, and the caller still gets success.
asio::awaitable<Outcome> deliver_queued_message(DeliveryHandle node, SessionPtr session, store::QueuedSend send) {
    // Only a row still waiting or sending is taken; one cancelled or settled meanwhile is left alone.
    auto marked = node.store().mark_sending(send.info.id);
    if (!marked) {
        co_return std::unexpected(std::move(marked.error()));
    }
    if (!*marked) {
        co_return Outcome{};
    }
    node.emit_event(event::SendQueueChanged{});
    auto delivering = deliver_marked_message(std::move(node), std::move(session), std::move(send));
    co_await std::move(delivering);
    co_return Outcome{};
}

// Expects a row that is already marked as sending and does not check it again. The null token
// tells `settle` to take no next send.
asio::awaitable<void> deliver_marked_message(DeliveryHandle node, SessionPtr session, store::QueuedSend send) {
    auto carrying = carry(node, session, send);
    auto outcome = co_await std::move(carrying);
    (void)settle(node, *session, send, std::move(outcome), nullptr);
}

// Like `deliver_marked_message`, but it may return the device's next send, which the store has
// then already taken. `cancel` is looked at when a delivered send is settled: it does not
// interrupt the send under way, it just keeps another from being taken.
asio::awaitable<std::optional<NextSend>> deliver_marked_then_take_next(
    DeliveryHandle node, SessionPtr session, store::QueuedSend send,
    std::optional<std::optional<store::PeerMethod>> link_method, platform::runtime::CancellationToken cancel) {
    auto carrying = carry(node, session, send, std::move(link_method));
    auto outcome = co_await std::move(carrying);
    co_return settle(node, *session, send, std::move(outcome), &cancel);
}

}  // namespace vellumtide::core::node
