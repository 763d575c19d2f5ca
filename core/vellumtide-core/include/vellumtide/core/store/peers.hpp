#pragma once
// Paired devices as the store keeps them.

#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/device_info.hpp"
#include "vellumtide/protocol/messages/wake.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vellumtide::core::store {

/// An IP socket address in its standard text form ("10.0.0.2:4000", "[fe80::1%3]:5000").
struct SocketAddress {
    std::string text;
    bool operator==(const SocketAddress&) const = default;
};

/// Reads one stored address piece; none when it is not an address with a port.
[[nodiscard]] std::optional<SocketAddress> parse_socket_address(std::string_view text);

struct PeerRecord {
    protocol::DeviceId id;
    std::string name;
    protocol::DeviceKind kind = protocol::DeviceKind::Unknown;
    std::string os;
    std::string os_ver;
    std::optional<std::string> model;
    std::optional<std::uint32_t> accent;
    std::int64_t paired_at = 0;
    std::optional<std::int64_t> last_seen;
    std::vector<SocketAddress> last_addrs;
    std::set<std::string> caps;
    protocol::PowerLevel power = protocol::PowerLevel::Basic;
    std::optional<protocol::PcWakeInfo> wake_info;
    std::optional<protocol::ScreenShape> screen;
    std::optional<std::string> install_id;
    bool operator==(const PeerRecord&) const = default;
};

/// The device description the record keeps, as a hello or a report carries it.
[[nodiscard]] protocol::DeviceInfo device_info_of(const PeerRecord& record);

/// A paired device's stored name and whether its capability list holds one method (`Store::peer_method`).
struct PeerMethod {
    std::string name;
    bool declared = false;
    bool operator==(const PeerMethod&) const = default;
};

/// A device's stored switches: name (exact) to on/off.
using ToggleMap = std::map<std::string, bool, std::less<>>;

}  // namespace vellumtide::core::store
