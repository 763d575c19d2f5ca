#pragma once
// The initiator side at the node: pairing by code with a device found nearby, and pairing with the device that
// shows a link (what a phone does with a scanned QR code). Both end in the node's paired transition.

#include "vellumtide/core/pairing/link_secret.hpp"
#include "vellumtide/core/request_error.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/pairing.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace vellumtide::core::node {
class Node;
}

namespace vellumtide::core::pairing {

/// How long the dial of a pairing connection may take.
inline constexpr std::chrono::milliseconds dial_limit{15'000};

/// The link of pairing mode for the QR code: this device's id and name, `secret` (from `PairingMode::start_hosting`),
/// and the addresses `link_addresses` chooses from `addresses` with the `primary` one first.
[[nodiscard]] protocol::PairingLink make_link(const node::Node& node, const Secret& secret,
                                              std::span<const protocol::SocketAddress> addresses,
                                              const std::optional<boost::asio::ip::address>& primary);

struct PairingState;

/// Pairs by code with `peer`, dialled at `direct` besides what the endpoint's lookups know. `state` is the
/// node's pairing state (`NodeServices::pairing`). `Denied` at once,
/// with no event, while another code pairing runs here. Every other failure closes the connection with
/// 1 "failed" and emits `Failed`; the local user's answer arrives through `PairingMode::confirm_pairing_code`. On
/// success the node's paired transition has run; its result is this one's.
[[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> connect(
    std::shared_ptr<node::Node> node, std::shared_ptr<PairingState> state, protocol::DeviceId peer,
    std::vector<boost::asio::ip::udp::endpoint> direct = {});

/// Pairs with the device that shows `link`, dialled at the link's addresses and `direct`: proves the link's
/// secret, and on the responder's acceptance runs the node's paired transition. Failures emit `Failed`.
[[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> connect_with_link(
    std::shared_ptr<node::Node> node, std::shared_ptr<PairingState> state, protocol::PairingLink link,
    std::vector<boost::asio::ip::udp::endpoint> direct = {});

}  // namespace vellumtide::core::pairing
