#pragma once
// What a phone's resume and cancel of a transfer use of the node, and nothing more: the live transfers, the data
// folder holding part files, the blocking pool that removes them and the events. The node makes one for each
// request; it keeps the node alive while the cancel runs.

#include "vellumtide/core/node/events.hpp"
#include "vellumtide/protocol/device_id.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vellumtide::core::node {

class LiveTransfers;
class Node;

class TransferControlHandle {
public:
    explicit TransferControlHandle(std::shared_ptr<Node> node);

    [[nodiscard]] LiveTransfers& live_transfers() const;
    /// The node's data folder, under which receives keep their part files.
    [[nodiscard]] const std::filesystem::path& data_dir() const;
    /// Runs `work` on the blocking pool; resumes when it has ended.
    [[nodiscard]] boost::asio::awaitable<void> run_blocking(std::function<void()> work) const;
    void emit_event(NodeEvent event) const;

private:
    std::shared_ptr<Node> m_node;
};

/// A phone's resume of its own transfer.
void resume_transfer_from_peer(const TransferControlHandle& node, std::string_view id, const protocol::DeviceId& peer);

/// A phone's cancel of its own transfer; a receive parked as paused loses its part files and ends as cancelled.
[[nodiscard]] boost::asio::awaitable<void> cancel_transfer_from_peer(TransferControlHandle node, std::string id,
                                                                     protocol::DeviceId peer);

}  // namespace vellumtide::core::node
