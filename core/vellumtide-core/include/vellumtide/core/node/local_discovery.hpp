#pragma once
// Local discovery: the node's multicast DNS lookup and the feed that turns what it hears into node state: the
// addresses devices announce on the local network, the nearby devices that are not paired (with the name they
// advertise), and wake-ups of the reconnect loops of paired phones that show up.

#include "vellumtide/core/node/events.hpp"
#include "vellumtide/mdns/lookup.hpp"
#include "vellumtide/protocol/device_id.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vellumtide::core::node {

/// How often the lookup asks: slow normally, fast while the pairing view lists nearby devices.
enum class DiscoveryCadence : std::uint8_t { Slow = 0, Fast = 1 };

inline constexpr std::string_view discovery_service_name = "vellumtide";
inline constexpr std::chrono::seconds slow_discovery_interval{30};
inline constexpr std::chrono::milliseconds fast_discovery_interval{700};

// Anyone on the local network can announce any number of device ids: what the feed keeps of them is bounded.
/// Devices whose local-network addresses are kept; past it a new device evicts the one heard from longest ago,
/// devices that were paired when last heard from only when no other is left.
inline constexpr std::size_t max_lan_devices = 256;
/// Devices on the nearby list; past it a new one evicts the one listed (or relabelled) longest ago.
inline constexpr std::size_t max_nearby_devices = 64;
/// The feed's budget of nearby-list changes (new or relabelled devices, one event each): this many at once, as
/// when a pairing view opens on a busy network, then `nearby_changes_per_second`. A report over the budget
/// changes nothing; its device is listed at a later report.
inline constexpr std::size_t nearby_change_burst = 32;
inline constexpr std::size_t nearby_changes_per_second = 4;

/// The lookup options of a cadence: the "vellumtide" service, its interval, and interfaces outside 0.0.0.0,
/// loopback, link-local and shared address space.
[[nodiscard]] mdns::MdnsLookupOptions discovery_options(DiscoveryCadence cadence);

/// Makes the node's lookup; the default makes the multicast one, tests one without sockets.
using DiscoveryLookupFactory = std::function<std::expected<mdns::MdnsAddressLookup, mdns::LookupError>(
    boost::asio::any_io_executor executor, const mdns::EndpointId& own_id, mdns::MdnsLookupOptions options)>;
/// `MdnsAddressLookup::create` with the engine of the mdns library.
[[nodiscard]] DiscoveryLookupFactory multicast_discovery();

/// The addresses to announce for the bound sockets: a socket on a specific address announces that address; one on
/// the any-address announces every address of the machine's interfaces of its family, with the socket's port.
[[nodiscard]] std::vector<boost::asio::ip::udp::endpoint> announced_addresses(
    const std::vector<boost::asio::ip::udp::endpoint>& bound, const std::vector<boost::asio::ip::address>& interfaces);
/// The addresses of the interfaces that are up, loopback included (the lookup filters them).
[[nodiscard]] std::vector<boost::asio::ip::address> interface_addresses();

/// What the feed keeps. Each operation takes the table's lock for one map operation. Thread-safe.
class DiscoveryTables {
public:
    struct LanEntry {
        std::chrono::steady_clock::time_point seen_at;
        std::vector<boost::asio::ip::udp::endpoint> addresses;
        /// Paired when the entry was written: kept over the others when the table is full.
        bool paired = false;
        bool operator==(const LanEntry&) const = default;
    };
    /// What listing a device did: whether its entry is new or relabelled, and who left to make room.
    struct NearbySet {
        bool changed = false;
        std::optional<protocol::DeviceId> evicted;
    };

    /// Replaces the device's entry (an empty list is stored too); a new device in a full table evicts another.
    void set_lan_addresses(const protocol::DeviceId& peer, std::chrono::steady_clock::time_point seen_at,
                           std::vector<boost::asio::ip::udp::endpoint> addresses, bool paired = false);
    [[nodiscard]] std::optional<LanEntry> lan_addresses(const protocol::DeviceId& peer) const;
    /// Forgets what was learned of the device (when it is unpaired).
    void remove_lan_addresses(const protocol::DeviceId& peer);
    /// Lists the device as nearby with its label; changed when it was not listed or its label changed. A new
    /// device on a full list evicts the one listed longest ago.
    [[nodiscard]] NearbySet set_nearby(const protocol::DeviceId& peer, std::optional<std::string> label);
    /// Whether `set_nearby` would change the list.
    [[nodiscard]] bool nearby_differs(const protocol::DeviceId& peer, const std::optional<std::string>& label) const;
    /// Takes one change from the feed's budget for the nearby list; false when it is spent.
    [[nodiscard]] bool take_nearby_change(std::chrono::steady_clock::time_point now);
    /// True when the device was listed.
    [[nodiscard]] bool remove_nearby(const protocol::DeviceId& peer);
    /// Empties the nearby list and returns who was on it.
    [[nodiscard]] std::vector<protocol::DeviceId> take_nearby();
    [[nodiscard]] std::map<protocol::DeviceId, std::optional<std::string>> nearby() const;

private:
    struct NearbyEntry {
        std::optional<std::string> label;
        /// When it was listed or relabelled, in listing order.
        std::uint64_t listed = 0;
    };

    mutable std::mutex m_lan_mutex;
    std::unordered_map<protocol::DeviceId, LanEntry> m_lan;
    mutable std::mutex m_nearby_mutex;
    std::map<protocol::DeviceId, NearbyEntry> m_nearby;
    std::uint64_t m_listings = 0;
    // The feed's budget of nearby-list changes, guarded by m_nearby_mutex.
    double m_change_tokens = static_cast<double>(nearby_change_burst);
    std::optional<std::chrono::steady_clock::time_point> m_tokens_at;
};

/// What the feed asks of the node and tells it.
class DiscoveryFeedTarget {
public:
    virtual ~DiscoveryFeedTarget() = default;
    /// Whether the device is paired; a failed store read counts as not paired.
    [[nodiscard]] virtual bool paired(const protocol::DeviceId& peer) = 0;
    /// Whether the node knows a local route to the device (a USB tunnel, say).
    [[nodiscard]] virtual bool has_local_route(const protocol::DeviceId& peer) = 0;
    virtual void wake_reconnect(const protocol::DeviceId& peer) = 0;
    virtual void emit_event(NodeEvent event) = 0;
};

/// Applies one report of the lookup: a discovered device's direct addresses become its local-network addresses;
/// a paired one has its reconnect loop woken, any other is listed as nearby (`NearbyRoute` when new or relabelled,
/// within the change budget; `NearbyRouteGone` for a device it evicts); an expired one leaves the nearby list
/// (`NearbyRouteGone`) unless the node has a local route to it.
void apply_discovery_report(DiscoveryTables& tables, DiscoveryFeedTarget& target, const mdns::MdnsEvent& report,
                            std::chrono::steady_clock::time_point now);

}  // namespace vellumtide::core::node
