#pragma once
// Pairing mode as the desktop runs it through the node: hosting a code, answering the code comparison, the
// pairing view's fast discovery, and the addresses a pairing link or a nearby pairing dials.

#include "vellumtide/core/request_error.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/pairing.hpp"

#include <boost/asio/ip/udp.hpp>

#include <expected>
#include <optional>
#include <vector>

namespace vellumtide::core::node {
class Node;
}

namespace vellumtide::core::requests {

/// Starts pairing mode, or restarts it with a new secret (live for 300 s); `Internal` when the secure random
/// source fails.
[[nodiscard]] std::expected<protocol::PairingLink::Secret, RequestError> start_hosting(node::Node& node);
/// Ends pairing mode and a code comparison waiting for this device's user. No event.
void stop_hosting(node::Node& node);
/// The local user's answer to the code being compared; `NoPairing` when no comparison waits for one.
[[nodiscard]] std::expected<void, RequestError> confirm_pairing_code(node::Node& node, bool matches);
/// The pairing view's switch of local discovery's cadence; logs a failure.
void set_fast_discovery(node::Node& node, bool fast);

/// The addresses the node's endpoint is bound to.
[[nodiscard]] std::vector<boost::asio::ip::udp::endpoint> bound_addresses(node::Node& node);
/// Whether away mode is on.
[[nodiscard]] bool away_mode(const node::Node& node);
/// Where the device was found on the local network or through a USB tunnel; none when it was not.
[[nodiscard]] std::optional<boost::asio::ip::udp::endpoint> local_route(const node::Node& node,
                                                                       const protocol::DeviceId& device);

}  // namespace vellumtide::core::requests
