#pragma once
// The PC state the node tells every connected phone: its capability list and power level ("hello.update"); the
// wake-on-LAN data goes by wake/wake_info.hpp, the deck's layout and audio state by deck/deck_requests.hpp. Each
// operation stores the state first, so a phone that connects later gets it from its session start-up.

#include "vellumtide/core/request_error.hpp"
#include "vellumtide/core/requests/records.hpp"
#include "vellumtide/protocol/message.hpp"
#include "vellumtide/protocol/messages/input.hpp"
#include "vellumtide/protocol/messages/device_info.hpp"
#include "vellumtide/protocol/messages/request_checks.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::core::session {
class Session;
}

namespace vellumtide::core::node {
class Node;
}

namespace vellumtide::core::requests {

/// How long a message for one of several phones may wait for room in that phone's writer queue. A phone that
/// stopped reading thus holds up the others for this long at most; its heartbeat deals with it.
inline constexpr std::chrono::seconds broadcast_send_limit{2};

/// Queues a message for one phone of several; `TimedOut` when its queue had no room in time, `Offline` when
/// the session is gone.
[[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> send_among_many(
    std::shared_ptr<session::Session> session, protocol::Message message);

/// "hello.update" with the given fields, in the order caps, power, device.
[[nodiscard]] protocol::Message hello_update_message(const std::optional<std::vector<std::string>>& caps,
                                                     std::optional<protocol::PowerLevel> power,
                                                     const std::optional<protocol::DeviceInfo>& device);

/// Stores the desktop's extra capability names and the power level, tells every phone the whole list
/// ("hello.update", logging a failed send at debug level), republishes the paired devices and pushes the deck.
[[nodiscard]] boost::asio::awaitable<void> set_local_capabilities(std::shared_ptr<node::Node> node,
                                                                  std::vector<std::string> extra,
                                                                  protocol::PowerLevel power);

/// The deck layout (while this PC offers "deck.actions"), then the PC audio state (while it offers
/// "deck.actions" or "pc.audio"), to one phone; failures dropped.
[[nodiscard]] boost::asio::awaitable<void> push_deck(std::shared_ptr<node::Node> node,
                                                     std::shared_ptr<session::Session> session);

}  // namespace vellumtide::core::requests
