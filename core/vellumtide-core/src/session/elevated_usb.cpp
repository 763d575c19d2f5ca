// The checks in front of the USB link's start of a phone's elevated input server.

#include "session/dispatch.hpp"

#include "internal.hpp"

#include "vellumtide/protocol/messages/decode.hpp"

namespace vellumtide::core::session {

using protocol::ErrorCode;
using protocol::Message;

namespace {

constexpr std::string_view start_type = "elevated.usb.start";
constexpr std::string_view capability = "elevated.usb";
constexpr std::string_view invalid_text = "invalid Elevated over USB request";
constexpr std::string_view not_offered_text = "this PC doesn't start Elevated over USB";
constexpr std::string_view not_linked_text = "this phone isn't connected to this PC over USB";

boost::asio::awaitable<std::expected<Served, RequestError>> refuse(Session& session, const Message& request,
                                                                 ErrorCode::Kind kind, std::string_view text) {
    Message reply = Message::error(ErrorCode(kind), text);
    reply.re = request.id;
    auto sent = co_await session.send(std::move(reply));
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    co_return Served::Handled;
}

}  // namespace

boost::asio::awaitable<std::expected<Served, RequestError>> serve_elevated_usb(SessionHost& host,
                                                                             std::shared_ptr<Session> session,
                                                                             const Message& message) {
    if (message.t != start_type) co_return Served::NotHandled;
    const std::span<const std::uint8_t> body =
        message.b ? std::span<const std::uint8_t>(*message.b) : std::span<const std::uint8_t>();
    auto request = protocol::messages::decode_elevated_usb(body);
    if (!request) co_return std::unexpected(RequestError::protocol(request.error().text));
    // A ":" would add a second entry to the helper's class path, whatever else the path check allows.
    if (!protocol::messages::is_valid_elevated_usb(*request) || request->apk.find(':') != std::string::npos) {
        co_return co_await refuse(*session, message, ErrorCode::Kind::BadMessage, invalid_text);
    }
    if (!host.has_capability(capability)) {
        co_return co_await refuse(*session, message, ErrorCode::Kind::Unsupported, not_offered_text);
    }
    if (!host.start_elevated_usb(session, message.id, std::move(*request))) {
        co_return co_await refuse(*session, message, ErrorCode::Kind::Unsupported, not_linked_text);
    }
    co_return Served::Handled;
}

}  // namespace vellumtide::core::session
