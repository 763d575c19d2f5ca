#pragma once
// What the receiver of a phone's files stream uses of the node, and nothing more: the installed file transfer,
// this device's capabilities and the phone's toggles, the live transfers, the store (the data folder and the
// timeline), the phone's name, the clock and the events. The node makes one for each files stream it hands over;
// it keeps the node alive while the receive runs, as the receiver always has.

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
class Node;

class TransferHandle {
public:
    explicit TransferHandle(std::shared_ptr<Node> node);

    /// The file transfer installed on the node; none when the node has none.
    [[nodiscard]] std::shared_ptr<FileTransfer> file_transfer() const;
    /// This device offers the capability now.
    [[nodiscard]] bool has_capability(std::string_view name) const;
    /// The stored value of the phone's feature toggle, else its default.
    [[nodiscard]] bool toggle_on(const protocol::DeviceId& peer, std::string_view name) const;
    [[nodiscard]] LiveTransfers& live_transfers() const;
    [[nodiscard]] store::Store& store() const;
    [[nodiscard]] std::string device_name(const protocol::DeviceId& peer) const;
    [[nodiscard]] platform::runtime::Clock& clock() const;
    void emit_event(NodeEvent event) const;

private:
    std::shared_ptr<Node> m_node;
};

}  // namespace vellumtide::core::node
