#pragma once
// The records the node keeps for other features, for the feature files that are handed only the node (the
// desktop's requests and the installers): the deck it shares, the task notices, this PC's wake data, the devices
// allowed to view this screen, the phones' toggles and the services slot. Each is its feature's own type with its
// own lock, made once with the node (node.cpp); the node's handlers and handles are handed them when made.

#include "vellumtide/protocol/device_id.hpp"

#include <memory>
#include <set>
#include <string>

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

[[nodiscard]] deck::DeckShare& deck_share_of(Node& node);
[[nodiscard]] deck::TaskNotices& task_notices_of(Node& node);
[[nodiscard]] core::wake::OwnWakeInfo& own_wake_info_of(Node& node);
[[nodiscard]] pc_screen::MirrorAllowance& pc_mirror_of(Node& node);
[[nodiscard]] toggles::PhoneToggleStates& phone_toggles_of(Node& node);
/// The maker's slot or the node's own (`NodeServices::features`).
[[nodiscard]] requests::ServiceSlot& feature_services_of(Node& node);
[[nodiscard]] const requests::ServiceSlot& feature_services_of(const Node& node);

/// A paired computer, or a paired device that lists "notify.show".
[[nodiscard]] bool accepts_notifications(Node& node, const protocol::DeviceId& peer);
/// The LocalSend fingerprints (lower-case) that connected paired devices announced.
[[nodiscard]] std::set<std::string> paired_localsend_fingerprints_of(Node& node);
/// Ends a wait of every reconnect loop (or their next ones).
void wake_all_reconnects(Node& node);
/// Starts pairing with unpaired devices that have a local route and did not come from the USB feed.
void pair_local_devices(Node& node);

}  // namespace vellumtide::core::node
