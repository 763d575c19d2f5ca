/*
 * Serves a session's resume and cancel requests by asking the stored factory for a new node view
 * at each call and handing it to the node's transfer control functions.
 */
#include "transfer/control_handler.hpp"

#include "transfer/transfer_control_handle.hpp"

namespace vellumtide::core::transfer {

NodeTransferHandler::NodeTransferHandler(HandleFactory make_handle) : m_make_handle(std::move(make_handle)) {}

void NodeTransferHandler::resume_transfer(std::string_view id, const protocol::DeviceId& peer) {
    node::resume_transfer_from_peer(m_make_handle(), id, peer);
}

boost::asio::awaitable<void> NodeTransferHandler::cancel_transfer(std::string id, protocol::DeviceId peer) {
    return node::cancel_transfer_from_peer(m_make_handle(), std::move(id), std::move(peer));
}

}  // namespace vellumtide::core::transfer
