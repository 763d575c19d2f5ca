#pragma once
// Switching a feature toggle of a paired device, with what the switch means at once for the features it turns.

#include "vellumtide/core/requests/records.hpp"
#include "vellumtide/core/request_error.hpp"
#include "vellumtide/protocol/device_id.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>

namespace vellumtide::core::node {
class Node;
}

namespace vellumtide::core::requests {

/// Stores the toggle, recomputes what the device may use, then applies the switch at once: "mic", "webcam",
/// "mirroring" and "pc_mirror" turned off end what they allowed (and tell a connected phone); "media",
/// "toggles", "pc_actions" and "notifications" send the phone its state again. Messages go out on tasks of
/// their own; their outcome is not awaited. `Unsupported` for a name that is no toggle, `NotPaired`, or the
/// store's error.
[[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> set_feature_toggle(
    std::shared_ptr<node::Node> node, FeatureRecords records, protocol::DeviceId device, std::string name, bool on);

}  // namespace vellumtide::core::requests
