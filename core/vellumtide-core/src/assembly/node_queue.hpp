#pragma once
// The node's side of the offline send queue: the context its scheduler and drains run in.

#include "vellumtide/core/transfer/send_queue.hpp"

#include <memory>

namespace vellumtide::core::requests {
class ServiceSlot;
}  // namespace vellumtide::core::requests

namespace vellumtide::core::node {

class Node;

/// The queue's context over `node`, which owns it and outlives it, and the node's queue and services slot.
[[nodiscard]] std::unique_ptr<QueueContext> make_queue_context(Node& node, SendQueue& queue,
                                                               const requests::ServiceSlot& services);

}  // namespace vellumtide::core::node
