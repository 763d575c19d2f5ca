#pragma once
// The node's transfer handler for its sessions: a phone's "files.resume" and "files.cancel" of its own running
// transfers, each run over a fresh view of the node (transfer/transfer_control_handle.hpp).

#include "vellumtide/core/transfer/handler.hpp"

#include <functional>

namespace vellumtide::core::node {
class TransferControlHandle;
}  // namespace vellumtide::core::node

namespace vellumtide::core::transfer {

class NodeTransferHandler final : public TransferHandler {
public:
    /// Makes the view a resume or cancel runs with; the view keeps the node alive while the cancel runs.
    using HandleFactory = std::function<node::TransferControlHandle()>;

    explicit NodeTransferHandler(HandleFactory make_handle);

    void resume_transfer(std::string_view id, const protocol::DeviceId& peer) override;
    [[nodiscard]] boost::asio::awaitable<void> cancel_transfer(std::string id, protocol::DeviceId peer) override;

private:
    HandleFactory m_make_handle;
};

}  // namespace vellumtide::core::transfer
