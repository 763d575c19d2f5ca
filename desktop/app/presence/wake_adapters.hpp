#pragma once
// This PC's Wake-on-LAN adapters: the physical, connected Ethernet and Wi-Fi interfaces with their MAC
// address, the IPv4 broadcast addresses of their subnets and whether their driver lets a magic packet wake
// the PC, best first, and the MAC and broadcast lists sent to the phones.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::desktop::presence {

enum class WakeState : std::uint8_t {
    Enabled = 0,   // the driver wakes on a magic packet and the device may wake the PC
    Disabled = 1,  // the driver's magic-packet wake is off, or the device may not wake the PC
    Unknown = 2,   // nothing says either way
};
[[nodiscard]] std::string_view state_text(WakeState state);  // "enabled", "disabled", "unknown"

struct WakeAdapter {
    std::string label;  // shown to the user: name, and the driver in parentheses when it says more
    std::string mac;    // six lower-case two-digit bytes joined by ":"
    std::vector<std::string> broadcasts;
    bool wired = false;  // Ethernet; false for Wi-Fi
    WakeState state = WakeState::Unknown;
    bool operator==(const WakeAdapter&) const = default;
};

struct WakeOnLanScan {
    std::vector<std::string> macs;        // at most 8; empty when no MAC is usable
    std::vector<std::string> broadcasts;  // at most 16; empty with the MACs
    std::vector<WakeAdapter> adapters;    // best first
    bool operator==(const WakeOnLanScan&) const = default;
};

/// What the device behind an interface says of itself (the kernel's device record); absent fields are unknown.
struct DeviceRecord {
    bool physical = false;  // a device on a bus, not one the kernel made up (veth, bridge, tunnel...)
    std::optional<bool> wake_on_magic_packet;
    std::optional<bool> may_wake_system;
    bool operator==(const DeviceRecord&) const = default;
};

enum class LinkKind : std::uint8_t { Ethernet, WiFi, Other };

struct Ipv4Address {
    std::uint32_t address = 0;  // host order
    int prefix = 0;
};

/// One interface as the system reports it.
struct InterfaceFacts {
    std::string name;
    std::string description;  // the driver's name; empty when unknown
    bool up = false;          // operationally up
    LinkKind kind = LinkKind::Other;
    std::vector<std::uint8_t> hardware_address;
    std::optional<DeviceRecord> device;  // none when the kernel has no record of it
    std::vector<Ipv4Address> addresses;
};

/// The scan of `interfaces`, in the order given: qualifying adapters (up, Ethernet or Wi-Fi, a usable unicast
/// MAC, no virtual or tunnel name, a physical device where a record exists), sorted wired first, then with a
/// broadcast address, then enabled, unknown, disabled; equals keep their order. Never fails.
[[nodiscard]] WakeOnLanScan scan(const std::vector<InterfaceFacts>& interfaces);

/// The interfaces of this PC's network namespace: getifaddrs, sysfs and the driver's wake settings. Blocking;
/// an interface whose facts cannot be read is left out.
[[nodiscard]] std::vector<InterfaceFacts> system_interfaces();

}  // namespace vellumtide::desktop::presence
