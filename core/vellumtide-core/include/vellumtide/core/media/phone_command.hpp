#pragma once
// A media command to a player of a paired peer: the desktop's media card and the PC's own media controls
// reach a phone's players through it.

#include "vellumtide/core/media/actions.hpp"
#include "vellumtide/core/request_error.hpp"
#include "vellumtide/protocol/device_id.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace vellumtide::core::node {
class Node;
}

namespace vellumtide::core::media {

/// "media.command" {player, action, position} to the peer, answered "ok". `Denied` at once while the peer's
/// "media" toggle is off; otherwise what the peer answered (`Denied`, `Unsupported`, `Gone` for NOT_FOUND...)
/// or why it could not be asked (`NotPaired`, `Offline`, `TimedOut`).
[[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> send_command(
    std::shared_ptr<node::Node> node, protocol::DeviceId device, std::string player, Action action,
    std::optional<std::uint64_t> position);

}  // namespace vellumtide::core::media
