#pragma once
// The handling of every message a phone sends on its control stream that answers no request of the PC:
// a fixed chain of type tests that ends at the handler of the type, or at the "unknown message type"
// answer.

#include "vellumtide/core/request_error.hpp"
#include "vellumtide/core/session/host.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/protocol/message.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace vellumtide::core::session {

/// Most limited requests of one session running at once.
inline constexpr std::size_t max_concurrent_requests = 32;

/// Runs the handler of `message.t`. Success includes refusals answered with error replies; a body that
/// does not decode gives `Protocol` and no reply; a reply that cannot be queued gives its send error.
[[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> dispatch(std::shared_ptr<SessionHost> host,
                                                                                std::shared_ptr<Session> session,
                                                                                protocol::Message message);

/// "elevated.usb.start" (the node offers it to its USB link as the "elevated.usb" family's block): the body must
/// decode (else `Protocol` and no reply) and pass its checks, with no ":" in the package path, else BAD_MESSAGE
/// "invalid Elevated over USB request"; this device must offer "elevated.usb", else UNSUPPORTED "this PC doesn't
/// start Elevated over USB"; then `SessionHost::start_elevated_usb`, else UNSUPPORTED "this phone isn't
/// connected to this PC over USB". Any other type of the family is `NotHandled`.
[[nodiscard]] boost::asio::awaitable<std::expected<Served, RequestError>> serve_elevated_usb(
    SessionHost& host, std::shared_ptr<Session> session, const protocol::Message& message);

/// The 23 request types that run in tasks of their own under the session's request limit.
[[nodiscard]] bool is_limited_request(std::string_view type);

/// A phone's capability list as kept: names of 1-64 bytes of a-z, 0-9, ".", "_" and "-" in the order
/// received, at most the first 256 valid ones, sorted and without repeats.
[[nodiscard]] std::set<std::string> clean_capabilities(std::span<const std::string> names);

/// "ping" or "pong" with body {ts}, no id and no re.
[[nodiscard]] protocol::Message heartbeat_message(std::string_view type, std::uint64_t ts);

/// "wake.relay" (wake/serve.cpp): the Wake-on-LAN packet of the paired PC owning the body's hardware address, to
/// the broadcast address asked for only when that PC gave it. Answered, when it has an id, "ok" or DENIED "not a
/// paired PC's wake address" (also for a body that does not decode); a reply that cannot be queued gives its error.
[[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> handle_wake_relay(
    SessionHost& host, Session& session, const protocol::Message& message);

/// Sends this PC's deck layout (when it offers "deck.actions") and then its PC audio state (when it
/// offers "deck.actions" or "pc.audio") to one phone. Never fails; each send gives up after `limit`, so a
/// caller visiting every session is not held up by one phone that stopped reading.
[[nodiscard]] boost::asio::awaitable<void> push_deck_state(std::shared_ptr<SessionHost> host,
                                                           std::shared_ptr<Session> session,
                                                           platform::runtime::Clock::duration limit);

}  // namespace vellumtide::core::session
