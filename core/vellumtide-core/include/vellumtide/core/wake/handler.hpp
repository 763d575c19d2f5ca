#pragma once
// What a session asks of Wake-on-LAN: the wake data paired PCs gave this device, and the packet a phone has it send
// for one of them. A host without the feature keeps these defaults (session::served), which wake nothing.

#include "vellumtide/core/request_error.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/wake.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace vellumtide::core::wake {

/// Wake-on-LAN: the wake data paired PCs gave this device, and the packet a phone has it send for one of them.
class WakeHandler {
public:
    virtual ~WakeHandler() = default;
    /// The stored wake data of the paired PC owning this hardware address; none when no paired PC gave it.
    [[nodiscard]] virtual std::optional<protocol::PcWakeInfo> paired_pc_wake_data(
        const std::array<std::uint8_t, 6>& mac) {
        (void)mac;
        return std::nullopt;
    }
    /// Keeps a paired PC's own wake data (none forgets it), so that a phone can have this device wake it.
    [[nodiscard]] virtual std::expected<void, RequestError> store_peer_wake_data(
        const protocol::DeviceId& peer, const std::optional<protocol::PcWakeInfo>& wake) {
        (void)peer, (void)wake;
        return {};
    }
    /// Sends the Wake-on-LAN packet; failures ignored.
    virtual void send_magic_packet(const std::array<std::uint8_t, 6>& mac, std::optional<std::string> broadcast) {
        (void)mac, (void)broadcast;
    }
};

}  // namespace vellumtide::core::wake
