#pragma once
// Which phones may view this PC's screen for now, besides their stored "pc_mirror" toggle.

#include "vellumtide/core/requests/records.hpp"
#include "vellumtide/protocol/device_id.hpp"

namespace vellumtide::core::node {
class Node;
}

namespace vellumtide::core::requests {

/// Lets the device view this PC's screen for now (or no longer), besides its stored "pc_mirror" toggle.
void allow_pc_mirror(const FeatureRecords& records, const protocol::DeviceId& device, bool allow);
/// Its stored "pc_mirror" toggle when on, else the permission given for now.
[[nodiscard]] bool pc_mirror_allowed(node::Node& node, const FeatureRecords& records, const protocol::DeviceId& device);

}  // namespace vellumtide::core::requests
