/*
 * Sends requests to paired phones and turns the outcomes into one error type. A typical call
 * builds a message with notice, awaits request and passes the result through expect_reply, as
 * ring_phone does. request checks pairing and a live session first, and may move to a replacement
 * session if the first one dropped before the message went out. Callers that already hold a
 * session use request_on, which does neither.
 */
#include "vellumtide/core/requests/phone_request.hpp"

#include "error_conversion.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/core/node/peer_directory.hpp"
#include "vellumtide/core/store/store.hpp"

namespace vellumtide::core::requests {

namespace asio = boost::asio;
using protocol::DeviceId;
using protocol::Message;

std::expected<SessionPtr, RequestError> paired_session(node::Node& node, const DeviceId& device) {
    auto record = store_of(node).peer(device);
    if (!record) {
        return std::unexpected(std::move(record.error()));
    }
    // Pairing is tested before the session, so an unknown device is reported as not paired and not
    // as offline.
    if (!*record) {
        return std::unexpected(RequestError::not_paired());
    }
    auto live = peer_directory(node).session(device);
    if (!live) {
        return std::unexpected(RequestError::offline());
    }
    return live;
}

asio::awaitable<std::expected<Message, RequestError>> request_on(SessionPtr session, Message message) {
    // Both fields are cleared before the session takes the message, so values left over from an
    // earlier use do not go out with it.
    message.id.reset();
    message.re.reset();
    auto exchange = session->request(std::move(message), request_limit);
    co_return co_await std::move(exchange);
}

asio::awaitable<std::expected<Message, RequestError>> request(std::shared_ptr<node::Node> node, DeviceId device,
                                                              Message message) {
    auto first = paired_session(*node, device);
    if (!first) {
        co_return std::unexpected(std::move(first.error()));
    }
    message.id.reset();
    message.re.reset();
    // The first attempt consumes this copy; the original is kept for a possible second one.
    Message copy = message;
    auto exchange = (*first)->request_tracked(std::move(copy), request_limit);
    auto outcome = co_await std::move(exchange);
    // A second try is allowed just when there is no reply, the message was not sent and the error
    // is Offline. After a timeout, or once it was sent, the phone may have acted already, and
    // repeating could make it act twice.
    if (outcome.reply || outcome.sent || outcome.reply.error().kind() != RequestError::Kind::Offline) {
        co_return std::move(outcome.reply);
    }
    // Never handed to the first session's writer: safe to send once on the session that replaced it.
    auto again = peer_directory(*node).session(device);
    // With no session, or still the same one, a retry has nowhere new to go, so the first error is
    // returned. The retry itself is not repeated if it fails.
    if (!again || again == *first) {
        co_return std::move(outcome.reply);
    }
    auto retry = again->request(std::move(message), request_limit);
    co_return co_await std::move(retry);
}

std::expected<Message, RequestError> expect_reply(std::expected<Message, RequestError> reply, std::string_view type) {
    if (!reply) {
        return std::unexpected(std::move(reply.error()));
    }
    // A reply of the wrong type becomes an error too, so a caller that gets a value here can read
    // its body as the expected type.
    if (auto checked = reply->expect_type(type); !checked) {
        return std::unexpected(error::from_protocol_error(std::move(checked.error())));
    }
    return std::move(*reply);
}

// Puts the message type before the decoder's text: type "x" and text "bad length" give "x: bad
// length".
RequestError malformed_reply(std::string_view type, const protocol::cbor::Error& error) {
    return error::from_protocol_error(protocol::ProtocolError::malformed_message(std::string(type) + ": " + error.text));
}

Message notice(std::string_view type, std::vector<std::uint8_t> body) {
    Message message{std::string(type)};
    message.b = std::move(body);
    return message;
}

Message session_message(std::string_view type, std::uint32_t session) {
    protocol::cbor::Writer body;
    // The map is declared with one entry, matching the single pair that follows; session 7 is
    // encoded as {"session": 7}.
    body.map(1).key("session").uint(session);
    return notice(type, body.take());
}

asio::awaitable<std::expected<void, RequestError>> ring_phone(std::shared_ptr<node::Node> node, DeviceId device,
                                                              bool on) {
    protocol::cbor::Writer body;
    body.map(1).key("on").boolean(on);
    Message message = notice("device.ring", body.take());
    auto exchange = request(std::move(node), device, std::move(message));
    // Success requires an ok reply from the phone, so a message that was merely delivered does not
    // count. Unlike open_link, this path queues nothing when the phone is away, and the error goes
    // straight back.
    auto reply = expect_reply(co_await std::move(exchange), protocol::type_ok);
    if (!reply) {
        co_return std::unexpected(std::move(reply.error()));
    }
    co_return std::expected<void, RequestError>{};
}

}  // namespace vellumtide::core::requests
