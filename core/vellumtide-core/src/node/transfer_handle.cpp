/*
 * Forwards each request to the node, looking values up at the time of the call rather than storing
 * them. Shared ownership keeps the node alive for as long as the handle exists.
 */
#include "node/transfer_handle.hpp"

#include "vellumtide/core/node/file_transfer.hpp"
#include "vellumtide/core/node/node.hpp"

namespace vellumtide::core::node {

TransferHandle::TransferHandle(std::shared_ptr<Node> node) : m_node(std::move(node)) {}

std::shared_ptr<FileTransfer> TransferHandle::file_transfer() const {
    // The send queue holds its sender under a more general type. The cast gives null when there is
    // no sender or it is of another type, so callers must test the result.
    return std::dynamic_pointer_cast<FileTransfer>(m_node->send_queue().file_sender());
}

bool TransferHandle::has_capability(std::string_view name) const { return m_node->has_capability(name); }

bool TransferHandle::toggle_on(const protocol::DeviceId& peer, std::string_view name) const {
    return m_node->toggle_on(peer, name);
}

LiveTransfers& TransferHandle::live_transfers() const { return m_node->live_transfers(); }

store::Store& TransferHandle::store() const { return m_node->store(); }

std::string TransferHandle::device_name(const protocol::DeviceId& peer) const { return m_node->device_name(peer); }

platform::runtime::Clock& TransferHandle::clock() const { return m_node->clock(); }

void TransferHandle::emit_event(NodeEvent event) const { m_node->emit_event(std::move(event)); }

}  // namespace vellumtide::core::node
