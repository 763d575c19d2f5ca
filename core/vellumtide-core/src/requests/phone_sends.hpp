#pragma once
// What the desktop's sends to a phone share (phone_actions.cpp): whether a failure means the phone is away, whether
// it has sends waiting, and the wall-clock time a queued send is stamped with. The clipboard sends and the task
// notices use them, each from its own feature's folder.

#include "vellumtide/core/request_error.hpp"
#include "vellumtide/protocol/device_id.hpp"

#include <cstdint>

namespace vellumtide::core::node {
class Node;
}  // namespace vellumtide::core::node

namespace vellumtide::core::requests {

/// Milliseconds since the Unix epoch, never negative.
[[nodiscard]] std::int64_t unix_millis_now();
/// The phone could not be reached (rather than refused): what it was sent may wait in the queue.
[[nodiscard]] bool is_away(const RequestError& error);
/// Whether the phone has sends waiting or sending; a failed read counts as none.
[[nodiscard]] bool has_pending(node::Node& node, const protocol::DeviceId& device);

}  // namespace vellumtide::core::requests
