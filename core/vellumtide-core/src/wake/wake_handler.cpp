/*
 * Connects the sessions' wake requests to the store and to the packet sender. Lookups and updates
 * of paired PCs' data go to the store, and sending goes to the socket code; the class keeps no
 * state beyond the store reference.
 */
#include "wake/wake_handler.hpp"

#include "vellumtide/core/requests/commands.hpp"
#include "vellumtide/core/store/store.hpp"
#include "wake/magic_packet.hpp"

namespace vellumtide::core::wake {

std::optional<protocol::PcWakeInfo> NodeWakeHandler::paired_pc_wake_data(const std::array<std::uint8_t, 6>& mac) {
    return core::requests::paired_pc_wake_info(m_store, mac);
}

std::expected<void, RequestError> NodeWakeHandler::store_peer_wake_data(
    const protocol::DeviceId& peer, const std::optional<protocol::PcWakeInfo>& wake) {
    return m_store.set_wake_info(peer, wake);
}

// The count of datagrams sent is dropped, so the calling session cannot tell when none went out.
void NodeWakeHandler::send_magic_packet(const std::array<std::uint8_t, 6>& mac, std::optional<std::string> broadcast) {
    (void)wake::send_magic_packet(mac, broadcast);
}

}  // namespace vellumtide::core::wake
