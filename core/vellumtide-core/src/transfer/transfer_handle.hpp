#pragma once
// What the receiver of a phone's files stream uses, and nothing more: the send queue (whose file sender is the
// installed file transfer), the paired devices (this device's capabilities, the phone's toggles and name), the
// live transfers, the store (the data folder and the timeline), the clock and the events. The node makes one
// for each files stream it hands over, with a keep-alive of what they all live in for as long as the receive runs.

#include "vellumtide/core/node/events.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/runtime/clock.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace vellumtide::core::store {
class Store;
}  // namespace vellumtide::core::store

namespace vellumtide::core::node {

class FileTransfer;
class LiveTransfers;
class PeerDirectory;
class SendQueue;

class TransferHandle {
public:
    /// Each record is the node's; `keep_alive` keeps them all alive while a copy of the handle exists.
    struct Parts {
        SendQueue& send_queue;
        PeerDirectory& peers;
        LiveTransfers& live_transfers;
        store::Store& store;
        platform::runtime::Clock& clock;
        const EventSender& events;
        std::shared_ptr<const void> keep_alive;
    };

    explicit TransferHandle(Parts parts) : m_parts(std::move(parts)) {}

    /// The file transfer installed as the send queue's file sender; none when there is none.
    [[nodiscard]] std::shared_ptr<FileTransfer> file_transfer() const;
    /// This device offers the capability now.
    [[nodiscard]] bool has_capability(std::string_view name) const;
    /// The stored value of the phone's feature toggle, else its default.
    [[nodiscard]] bool toggle_on(const protocol::DeviceId& peer, std::string_view name) const;
    [[nodiscard]] LiveTransfers& live_transfers() const { return m_parts.live_transfers; }
    [[nodiscard]] store::Store& store() const { return m_parts.store; }
    [[nodiscard]] std::string device_name(const protocol::DeviceId& peer) const;
    [[nodiscard]] platform::runtime::Clock& clock() const { return m_parts.clock; }
    void emit_event(NodeEvent event) const { m_parts.events.send(std::move(event)); }

private:
    Parts m_parts;
};

}  // namespace vellumtide::core::node
