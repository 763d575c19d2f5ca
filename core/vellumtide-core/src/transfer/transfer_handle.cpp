/*
 * Answers a receive's questions about the send queue and the paired devices by asking the node's
 * own records at each call, so an answer follows later changes and is not a snapshot from when the
 * handle was made.
 */
#include "transfer/transfer_handle.hpp"

#include "vellumtide/core/transfer/file_transfer.hpp"
#include "vellumtide/core/node/peer_directory.hpp"
#include "vellumtide/core/transfer/send_queue.hpp"

namespace vellumtide::core::node {

// The cast gives null both when no sender is installed and when the installed one is of another
// kind, so callers must test the result.
std::shared_ptr<FileTransfer> TransferHandle::file_transfer() const {
    return std::dynamic_pointer_cast<FileTransfer>(m_parts.send_queue.file_sender());
}

bool TransferHandle::has_capability(std::string_view name) const { return m_parts.peers.has_capability(name); }

bool TransferHandle::toggle_on(const protocol::DeviceId& peer, std::string_view name) const {
    return m_parts.peers.toggle_on(peer, name);
}

std::string TransferHandle::device_name(const protocol::DeviceId& peer) const {
    return m_parts.peers.device_name(peer);
}

}  // namespace vellumtide::core::node
