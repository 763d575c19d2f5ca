/*
 * Forwards each call to the node, which the handle co-owns. The references it returns belong to
 * the node's side, so they should not be kept longer than the handle unless something else holds
 * the node.
 */
#include "node/transfer_control_handle.hpp"

#include "vellumtide/core/node/node.hpp"

namespace vellumtide::core::node {

TransferControlHandle::TransferControlHandle(std::shared_ptr<Node> node) : m_node(std::move(node)) {}

LiveTransfers& TransferControlHandle::live_transfers() const { return m_node->live_transfers(); }

const std::filesystem::path& TransferControlHandle::data_dir() const { return m_node->store().data_dir(); }

boost::asio::awaitable<void> TransferControlHandle::run_blocking(std::function<void()> work) const {
    return m_node->run_blocking(std::move(work));
}

void TransferControlHandle::emit_event(NodeEvent event) const { m_node->emit_event(std::move(event)); }

}  // namespace vellumtide::core::node
