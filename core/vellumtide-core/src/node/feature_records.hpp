#pragma once
// What the node keeps for the feature files that are handed only the node (the desktop's requests and the
// installers): the services slot, and a few reads and nudges of its peers and reconnect loops. The slot is made
// once with the node (node.cpp); the node's handlers and handles are handed it when made.

#include "vellumtide/protocol/device_id.hpp"

#include <memory>
#include <set>
#include <string>

namespace vellumtide::core::requests {
class ServiceSlot;  // requests/services.hpp
}  // namespace vellumtide::core::requests

namespace vellumtide::core::node {

class Node;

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
