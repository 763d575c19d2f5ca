#pragma once
// The node's side of the offline send queue: the context its scheduler and drains run in.

#include "vellumtide/core/queue/send_queue.hpp"

#include <memory>

namespace vellumtide::core::node {

class Node;

/// The queue's context over `node`, which owns it and outlives it.
[[nodiscard]] std::unique_ptr<QueueContext> make_queue_context(Node& node);

}  // namespace vellumtide::core::node
