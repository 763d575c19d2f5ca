#pragma once
// The frame every request to a paired phone runs on: the paired check, the live session, the feature toggle,
// one message sent with a fresh id and a 10-second limit, the reply's type check and the mapping of failures
// onto `RequestError`; and ringing the phone, its smallest complete use.

#include "vellumtide/core/request_error.hpp"
#include "vellumtide/protocol/cbor.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/message.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <vector>

namespace vellumtide::core::session {
class Session;
}

namespace vellumtide::core::node {
class Node;
}

namespace vellumtide::core::requests {

/// How long a request to a phone waits for its reply (room in the writer queue included).
inline constexpr std::chrono::seconds request_limit{10};

using SessionPtr = std::shared_ptr<session::Session>;

/// The phone's live session: `NotPaired`, `Offline`, or the store's error.
[[nodiscard]] std::expected<SessionPtr, RequestError> paired_session(node::Node& node,
                                                                     const protocol::DeviceId& device);

/// Sends the message (its `id` and `re` left empty) as a request and returns the reply as it came, "error"
/// included. It is sent once more, on the phone's new session, only when it never reached the writer queue of
/// the first and the phone reconnected meanwhile.
[[nodiscard]] boost::asio::awaitable<std::expected<protocol::Message, RequestError>> request(
    std::shared_ptr<node::Node> node, protocol::DeviceId device, protocol::Message message);

/// `Session::request` with the request limit on a session the caller already holds.
[[nodiscard]] boost::asio::awaitable<std::expected<protocol::Message, RequestError>> request_on(
    SessionPtr session, protocol::Message message);

/// The reply when its type is `type`; an error reply or another type mapped onto the desktop's kinds.
[[nodiscard]] std::expected<protocol::Message, RequestError> expect_reply(
    std::expected<protocol::Message, RequestError> reply, std::string_view type);

/// A reply body that did not decode: `Protocol` "malformed message: <type>: <decoder's text>".
[[nodiscard]] RequestError malformed_reply(std::string_view type, const protocol::cbor::Error& error);

/// Cuts a phone's list reply to the rows asked for: a phone answering a page of 100 with thousands must not
/// make the PC hold or show them.
template <typename Row>
void hold_to_asked(std::vector<Row>& rows, std::uint32_t asked) {
    if (rows.size() > asked) rows.erase(rows.begin() + asked, rows.end());
}

/// A one-way message (no id, no re) with the body.
[[nodiscard]] protocol::Message notice(std::string_view type, std::vector<std::uint8_t> body);

/// A one-way message whose body is {session: number}.
[[nodiscard]] protocol::Message session_message(std::string_view type, std::uint32_t session);

/// Starts (`on`) or stops the phone's ringing: "device.ring" {on}, answered "ok".
[[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> ring_phone(std::shared_ptr<node::Node> node,
                                                                                  protocol::DeviceId device, bool on);

}  // namespace vellumtide::core::requests
