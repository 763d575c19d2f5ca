#pragma once
// The narrow handles the assembly gives the features: each over the node's own records, with the
// node as an opaque keep-alive so the records last as long as the feature's task that holds the handle.

#include "streams/stream_handle.hpp"
#include "transfer/transfer_control_handle.hpp"
#include "transfer/transfer_handle.hpp"

#include <memory>

namespace vellumtide::core::node {

class Node;

[[nodiscard]] streams::StreamHandle make_stream_handle(const std::shared_ptr<Node>& node);
[[nodiscard]] TransferHandle make_transfer_handle(const std::shared_ptr<Node>& node);
[[nodiscard]] TransferControlHandle make_transfer_control_handle(const std::shared_ptr<Node>& node);

}  // namespace vellumtide::core::node
