#pragma once
// What a phone's resume and cancel of a transfer use, and nothing more: the live transfers, the data folder
// holding part files, the blocking pool that removes them and the events. The node makes one for each request,
// with a keep-alive of what they live in for as long as the cancel runs.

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

class TransferControlHandle {
public:
    /// Runs `work` on the blocking pool; resumes when it has ended.
    using BlockingRunner = std::function<boost::asio::awaitable<void>(std::function<void()> work)>;

    /// Each record is the node's; `keep_alive` keeps them alive while a copy of the handle exists.
    struct Parts {
        LiveTransfers& live_transfers;
        /// The node's data folder, under which receives keep their part files.
        std::filesystem::path data_dir;
        BlockingRunner run_blocking;
        const EventSender& events;
        std::shared_ptr<const void> keep_alive;
    };

    explicit TransferControlHandle(Parts parts) : m_parts(std::move(parts)) {}

    [[nodiscard]] LiveTransfers& live_transfers() const { return m_parts.live_transfers; }
    [[nodiscard]] const std::filesystem::path& data_dir() const { return m_parts.data_dir; }
    /// Runs `work` on the blocking pool; resumes when it has ended.
    [[nodiscard]] boost::asio::awaitable<void> run_blocking(std::function<void()> work) const {
        return m_parts.run_blocking(std::move(work));
    }
    void emit_event(NodeEvent event) const { m_parts.events.send(std::move(event)); }

private:
    Parts m_parts;
};

/// A phone's resume of its own transfer.
void resume_transfer_from_peer(const TransferControlHandle& node, std::string_view id, const protocol::DeviceId& peer);

/// A phone's cancel of its own transfer; a receive parked as paused loses its part files and ends as cancelled.
[[nodiscard]] boost::asio::awaitable<void> cancel_transfer_from_peer(TransferControlHandle node, std::string id,
                                                                     protocol::DeviceId peer);

}  // namespace vellumtide::core::node
