#pragma once
// The records the node keeps for other features, for the feature files that are handed only the node (the
// desktop's requests and the installers): the deck it shares, the task notices, this PC's wake data, the devices
// allowed to view this screen, the phones' toggles and the services slot. Each is its feature's own type with its
// own lock, made once with the node (node.cpp); the node's handlers and handles are handed them when made.
// Then the node's own state and switches those requests read and flip, so they need not see the node's class.

#include "vellumtide/core/node/events.hpp"
#include "vellumtide/core/node/hello.hpp"
#include "vellumtide/core/request_error.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/device_info.hpp"
#include "vellumtide/protocol/messages/input.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vellumtide::platform::p2p {
class Endpoint;
}  // namespace vellumtide::platform::p2p

namespace vellumtide::core::deck {
class DeckShare;  // deck/deck_share.hpp
class TaskNotices;  // deck/task_notices.hpp
}  // namespace vellumtide::core::deck

namespace vellumtide::core::wake {
class OwnWakeInfo;  // wake/own_wake_info.hpp
}  // namespace vellumtide::core::wake

namespace vellumtide::core::pc_screen {
class MirrorAllowance;  // pc_screen/mirror_allowance.hpp
}  // namespace vellumtide::core::pc_screen

namespace vellumtide::core::toggles {
class PhoneToggleStates;  // toggles/phone_toggle_states.hpp
}  // namespace vellumtide::core::toggles

namespace vellumtide::core::requests {
class ServiceSlot;  // requests/services.hpp
}  // namespace vellumtide::core::requests

namespace vellumtide::core::node {

class Node;
class Discovery;  // discovery.hpp
class EndpointServices;  // endpoint_services.hpp
class Routes;  // routes.hpp

[[nodiscard]] deck::DeckShare& deck_share_of(Node& node);
[[nodiscard]] deck::TaskNotices& task_notices_of(Node& node);
[[nodiscard]] core::wake::OwnWakeInfo& own_wake_info_of(Node& node);
[[nodiscard]] pc_screen::MirrorAllowance& pc_mirror_of(Node& node);
[[nodiscard]] toggles::PhoneToggleStates& phone_toggles_of(Node& node);
/// The maker's slot or the node's own (`NodeServices::features`).
[[nodiscard]] requests::ServiceSlot& feature_services_of(Node& node);
[[nodiscard]] const requests::ServiceSlot& feature_services_of(const Node& node);

// The node's own parts and state, as node.hpp gives them.
[[nodiscard]] const protocol::DeviceId& own_id_of(const Node& node);
[[nodiscard]] Hello local_hello_of(const Node& node);
[[nodiscard]] LinkState link_state_of(const Node& node, const protocol::DeviceId& peer);
[[nodiscard]] std::optional<protocol::PhoneToggles> peer_toggles_of(const Node& node, const protocol::DeviceId& peer);
[[nodiscard]] bool away_mode_of(const Node& node);
[[nodiscard]] platform::p2p::Endpoint& endpoint_of(Node& node);
[[nodiscard]] EndpointServices& endpoint_services_of(Node& node);
[[nodiscard]] Discovery& discovery_of(Node& node);
[[nodiscard]] Routes& routes_of(Node& node);
/// A paired computer, or a paired device that lists "notify.show".
[[nodiscard]] bool accepts_notifications(Node& node, const protocol::DeviceId& peer);
/// The LocalSend fingerprints (lower-case) that connected paired devices announced.
[[nodiscard]] std::set<std::string> paired_localsend_fingerprints_of(Node& node);
/// `Node::set_reconnect`.
[[nodiscard]] std::expected<void, RequestError> set_reconnect_of(Node& node, const protocol::DeviceId& peer, bool on);
/// `Node::set_away_mode`.
void set_away_mode_of(Node& node, bool on);
/// `Node::set_extra_capabilities`.
std::vector<std::string> set_extra_capabilities_of(Node& node, std::vector<std::string> names,
                                                   protocol::PowerLevel power);
/// Ends a wait of every reconnect loop (or their next ones).
void wake_all_reconnects(Node& node);
/// Starts pairing with unpaired devices that have a local route and did not come from the USB feed.
void pair_local_devices(Node& node);

}  // namespace vellumtide::core::node
