#pragma once
// The node's wake handler for its sessions: the wake data of paired PCs in the store, and the magic packet a phone
// has this device send for one of them (magic_packet.hpp).

#include "vellumtide/core/wake/handler.hpp"

namespace vellumtide::core::store {
class Store;
}  // namespace vellumtide::core::store

namespace vellumtide::core::wake {

class NodeWakeHandler final : public WakeHandler {
public:
    /// `store` outlives the handler.
    explicit NodeWakeHandler(store::Store& store) : m_store(store) {}

    [[nodiscard]] std::optional<protocol::PcWakeInfo> paired_pc_wake_data(
        const std::array<std::uint8_t, 6>& mac) override;
    [[nodiscard]] std::expected<void, RequestError> store_peer_wake_data(
        const protocol::DeviceId& peer, const std::optional<protocol::PcWakeInfo>& wake) override;
    void send_magic_packet(const std::array<std::uint8_t, 6>& mac, std::optional<std::string> broadcast) override;

private:
    store::Store& m_store;
};

}  // namespace vellumtide::core::wake
