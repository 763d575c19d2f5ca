/*
 * Finds the network adapters through which a magic packet could wake this PC. system_interfaces
 * collects raw facts from getifaddrs, driver ioctls and sysfs, and scan turns such facts into a
 * ranked list without touching the system itself. What can't be learned stays unset on the way and
 * ends as the Unknown state instead of an error. The MAC and broadcast lists are built from the
 * ranked adapters, so they follow the same order.
 */
#include "presence/wake_adapters.hpp"

#include "vellumtide/protocol/messages/wake.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netpacket/packet.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

namespace vellumtide::desktop::presence {
namespace {

namespace fs = std::filesystem;

// Names and drivers of adapters that never carry a magic packet to this PC's own hardware.
constexpr std::string_view virtual_markers[] = {
    "virtual", "vethernet", "hyper-v", "wsl",       "vmware",        "virtualbox",   "vbox",      "loopback", "tap-",
    "tap-windows", "tuntap", "wintun", "vpn",       "wireguard",     "openvpn",      "tailscale", "zerotier", "bluetooth",
    "wan miniport", "ndis",  "teredo", "isatap",    "docker",        "npcap",        "wi-fi direct", "hosted network",
};

// Changes ASCII letters only, so the result doesn't depend on the locale; bytes of UTF-8 text pass
// unchanged.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string trim(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(blanks);
    // An all-blank text has to leave here, because the length below is computed from two valid
    // positions.
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

// A marker counts anywhere in the name or the driver's name, in any case: "docker0" matches
// "docker".
bool marked_virtual(std::string_view name, std::string_view description) {
    const std::string n = lower(name);
    const std::string d = lower(description);
    return std::ranges::any_of(virtual_markers, [&](std::string_view m) {
        return n.find(m) != std::string::npos || d.find(m) != std::string::npos;
    });
}

std::string mac_text(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    // Room for a colon, two digits and the terminator.
    char part[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(part, sizeof part, i == 0 ? "%02x" : ":%02x", static_cast<unsigned>(bytes[i]));
        text += part;
    }
    return text;
}

std::string dotted(std::uint32_t address) {
    char text[INET_ADDRSTRLEN] = {};
    // The address is kept in host order, while inet_ntop reads network order.
    in_addr in{htonl(address)};
    ::inet_ntop(AF_INET, &in, text, sizeof text);
    return text;
}

bool in_block(std::uint32_t address, std::uint32_t block, int bits) {
    // Zero bits is a case of its own, since shifting a 32-bit value by 32 is undefined.
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (address & mask) == block;
}

// The directed broadcast of each usable subnet, without repeats, in address order.
std::vector<std::string> broadcasts_of(const std::vector<Ipv4Address>& addresses) {
    std::vector<std::string> out;
    for (const auto& a : addresses) {
        // A /31 or /32 has no broadcast address, and 0 is what prefix_of gives for a missing
        // netmask.
        if (a.prefix < 1 || a.prefix > 30) continue;
        // Leaves out the limited broadcast, the unspecified address, loopback (127/8), multicast
        // (224/4) and link-local (169.254/16).
        if (a.address == 0xFFFFFFFFu || a.address == 0 || in_block(a.address, 0x7F000000u, 8) ||
            in_block(a.address, 0xE0000000u, 4) || in_block(a.address, 0xA9FE0000u, 16))
            continue;
        const std::uint32_t host_bits = ~std::uint32_t{0} >> a.prefix;
        const std::uint32_t broadcast = a.address | host_bits;
        if (in_block(broadcast, 0x7F000000u, 8) || in_block(broadcast, 0xE0000000u, 4)) continue;
        std::string text = dotted(broadcast);
        if (std::ranges::find(out, text) == out.end()) out.push_back(std::move(text));
    }
    return out;
}

// "eth0" with driver "e1000e" becomes "eth0 (e1000e)"; a detail that repeats the name in another
// case is dropped.
std::string label_of(std::string_view friendly_name, std::string_view description) {
    const std::string name = trim(friendly_name);
    const std::string detail = trim(description);
    if (name.empty()) return detail;
    if (detail.empty() || lower(detail) == lower(name)) return name;
    return name + " (" + detail + ")";
}

// The sort order differs from the enum's values: Unknown goes before Disabled, since such an
// adapter may still wake the PC.
int state_rank(WakeState state) {
    switch (state) {
    case WakeState::Enabled: return 0;
    case WakeState::Unknown: return 1;
    case WakeState::Disabled: return 2;
    }
    return 1;
}

}  // namespace

std::string_view state_text(WakeState state) {
    switch (state) {
    case WakeState::Enabled: return "enabled";
    case WakeState::Disabled: return "disabled";
    case WakeState::Unknown: return "unknown";
    }
    return "unknown";
}

WakeOnLanScan scan(const std::vector<InterfaceFacts>& interfaces) {
    WakeOnLanScan out;
    for (const auto& i : interfaces) {
        // The length is checked first, because the multicast test below reads the first byte.
        if (!i.up || i.kind == LinkKind::Other || i.hardware_address.size() != 6) continue;
        // A multicast or all-zero address can't be woken through: no magic packet is ever meant for it.
        const bool multicast = (i.hardware_address[0] & 0x01) != 0;
        const bool zero = std::ranges::all_of(i.hardware_address, [](std::uint8_t b) { return b == 0; });
        const std::string mac = mac_text(i.hardware_address);
        if (multicast || zero || !protocol::wake::parse_mac(mac)) continue;
        if (marked_virtual(i.name, i.description)) continue;
        WakeState state = WakeState::Unknown;
        // Without a device record the adapter stays a candidate, with its state unknown.
        if (i.device) {
            if (!i.device->physical) continue;
            // An unset optional equals neither true nor false, so one definite "no" disables,
            // while a missing wakeup permission doesn't stop a driver's "yes" from enabling.
            if (i.device->wake_on_magic_packet == false || i.device->may_wake_system == false)
                state = WakeState::Disabled;
            else if (i.device->wake_on_magic_packet == true)
                state = WakeState::Enabled;
        }
        out.adapters.push_back(
            {label_of(i.name, i.description), mac, broadcasts_of(i.addresses), i.kind == LinkKind::Ethernet, state});
    }
    // The sort is stable, so adapters equal in all three criteria keep the system's order.
    std::ranges::stable_sort(out.adapters, [](const WakeAdapter& a, const WakeAdapter& b) {
        if (a.wired != b.wired) return a.wired;
        if (a.broadcasts.empty() != b.broadcasts.empty()) return !a.broadcasts.empty();
        return state_rank(a.state) < state_rank(b.state);
    });
    protocol::PcWakeInfo candidates;
    for (const auto& a : out.adapters) {
        // Adapters can share a MAC or a subnet; the first occurrence stays, which is the
        // best-ranked one.
        if (std::ranges::find(candidates.macs, a.mac) == candidates.macs.end()) candidates.macs.push_back(a.mac);
        for (const auto& b : a.broadcasts)
            if (std::ranges::find(candidates.broadcasts, b) == candidates.broadcasts.end())
                candidates.broadcasts.push_back(b);
    }
    auto info = protocol::wake::collect_macs(std::move(candidates));
    out.macs = std::move(info.macs);
    out.broadcasts = std::move(info.broadcasts);
    return out;
}

namespace {

// A file that can't be opened reads as an empty line, the same as an empty file.
std::string read_line(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return trim(line);
}

/// The driver's wake settings through the ethtool interface; none when the driver answers nothing.
std::optional<bool> magic_packet_wake(int socket, const std::string& name) {
    ethtool_wolinfo wol{};
    wol.cmd = ETHTOOL_GWOL;
    ifreq request{};
    // The name needs space for its terminator, which the zeroed request supplies after the copy.
    if (name.size() >= sizeof request.ifr_name) return std::nullopt;
    std::memcpy(request.ifr_name, name.data(), name.size());
    request.ifr_data = reinterpret_cast<char*>(&wol);
    if (::ioctl(socket, SIOCETHTOOL, &request) != 0) return std::nullopt;
    // A driver that can't wake on a magic packet counts as off, not as unknown.
    if ((wol.supported & WAKE_MAGIC) == 0) return false;
    return (wol.wolopts & WAKE_MAGIC) != 0;
}

struct Driver {
    std::string name;
    std::string bus;  // where the hardware sits ("0000:00:03.0"); empty for a device the kernel made up
};

/// The driver's own answer, which also holds in a network namespace whose sysfs view is another's.
std::optional<Driver> driver_of(int socket, const std::string& name) {
    ethtool_drvinfo info{};
    info.cmd = ETHTOOL_GDRVINFO;
    ifreq request{};
    if (name.size() >= sizeof request.ifr_name) return std::nullopt;
    std::memcpy(request.ifr_name, name.data(), name.size());
    request.ifr_data = reinterpret_cast<char*>(&info);
    if (::ioctl(socket, SIOCETHTOOL, &request) != 0) return std::nullopt;
    // strnlen bounds the read in case a field fills its array without a terminator.
    return Driver{std::string(info.driver, strnlen(info.driver, sizeof info.driver)),
                  std::string(info.bus_info, strnlen(info.bus_info, sizeof info.bus_info))};
}

// The wireless extensions' name query (SIOCGIWNAME); their header clashes with <net/if.h>.
constexpr unsigned long wireless_name_request = 0x8B01;

bool wireless(int socket, const std::string& name) {
    // A wireless extension's name query answers only for Wi-Fi devices.
    ifreq request{};
    if (name.size() >= sizeof request.ifr_name) return false;
    std::memcpy(request.ifr_name, name.data(), name.size());
    // Only the call's success matters; the name it returns is not used.
    return ::ioctl(socket, wireless_name_request, &request) == 0;
}

int prefix_of(const sockaddr* netmask) {
    if (netmask == nullptr || netmask->sa_family != AF_INET) return 0;
    const std::uint32_t mask = ntohl(reinterpret_cast<const sockaddr_in*>(netmask)->sin_addr.s_addr);
    return std::popcount(mask);
}

}  // namespace

// Works in two passes: getifaddrs supplies names, flags and addresses, then a socket is used to
// ask each interface's driver. If the list can't be had, the result is empty.
std::vector<InterfaceFacts> system_interfaces() {
    std::vector<InterfaceFacts> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    // Maps a name to its position rather than to a pointer, because the vector moves its elements
    // as it grows.
    std::map<std::string, std::size_t> index;
    const auto entry = [&](const std::string& name) -> InterfaceFacts& {
        const auto [at, added] = index.try_emplace(name, out.size());
        if (added) {
            InterfaceFacts facts;
            facts.name = name;
            out.push_back(std::move(facts));
        }
        return out[at->second];
    };
    // The list has one entry per address, so an interface with a link address and two IPv4
    // addresses comes up three times and is merged by name.
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_name == nullptr) continue;
        // This reference holds only until the next call of entry, which may grow the vector.
        auto& facts = entry(a->ifa_name);
        // Up and running: the kernel's operational state is up (or it cannot tell, and the carrier is there).
        facts.up = (a->ifa_flags & IFF_UP) != 0 && (a->ifa_flags & IFF_RUNNING) != 0;
        if (a->ifa_addr->sa_family == AF_PACKET) {
            const auto* link = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
            if (link->sll_hatype == ARPHRD_ETHER) facts.kind = LinkKind::Ethernet;
            // sll_addr has eight bytes, so a longer reported length is cut to that.
            facts.hardware_address.assign(link->sll_addr, link->sll_addr + std::min<int>(link->sll_halen, 8));
        } else if (a->ifa_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
            facts.addresses.push_back({ntohl(in->sin_addr.s_addr), prefix_of(a->ifa_netmask)});
        }
    }
    ::freeifaddrs(list);
    // Nothing is sent on this socket; it only gives the ioctls a descriptor. Without it the
    // interfaces are returned with no device record.
    const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket < 0) return out;
    for (auto& facts : out) {
        // Wi-Fi links usually report the Ethernet hardware type too, so the first pass can't tell
        // them apart.
        if (facts.kind == LinkKind::Ethernet && wireless(socket, facts.name)) facts.kind = LinkKind::WiFi;
        const auto driver = driver_of(socket, facts.name);
        if (!driver) continue;  // no record: nothing says what it is
        facts.description = driver->name;
        DeviceRecord device;
        device.physical = !driver->bus.empty();
        if (device.physical) {
            device.wake_on_magic_packet = magic_packet_wake(socket, facts.name);
            // Whether the device may wake the system at all; sysfs is read only where it shows this namespace.
            const std::string wakeup = read_line(fs::path("/sys/class/net") / facts.name / "device" / "power" / "wakeup");
            // Any other text, including the empty line of an unreadable file, leaves the
            // permission unset.
            if (wakeup == "enabled") device.may_wake_system = true;
            if (wakeup == "disabled") device.may_wake_system = false;
        }
        facts.device = device;
    }
    ::close(socket);
    return out;
}

}  // namespace vellumtide::desktop::presence
