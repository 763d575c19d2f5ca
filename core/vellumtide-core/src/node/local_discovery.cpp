#include "vellumtide/core/node/local_discovery.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace vellumtide::core::node {

namespace asio = boost::asio;
using protocol::DeviceId;

mdns::MdnsLookupOptions discovery_options(DiscoveryCadence cadence) {
    mdns::MdnsLookupOptions options;
    options.service_name = std::string(discovery_service_name);
    options.cadence = cadence == DiscoveryCadence::Slow ? std::chrono::nanoseconds(slow_discovery_interval)
                                                        : std::chrono::nanoseconds(fast_discovery_interval);
    options.interface_filter = mdns::mdns_interface_filter;
    return options;
}

DiscoveryLookupFactory multicast_discovery() {
    return [](asio::any_io_executor executor, const mdns::EndpointId& own_id, mdns::MdnsLookupOptions options) {
        return mdns::MdnsAddressLookup::create(std::move(executor), own_id, std::move(options));
    };
}

std::vector<asio::ip::udp::endpoint> announced_addresses(const std::vector<asio::ip::udp::endpoint>& bound,
                                                         const std::vector<asio::ip::address>& interfaces) {
    std::vector<asio::ip::udp::endpoint> out;
    auto add = [&](const asio::ip::udp::endpoint& address) {
        if (std::find(out.begin(), out.end(), address) == out.end()) {
            out.push_back(address);
        }
    };
    for (const auto& socket : bound) {
        if (!socket.address().is_unspecified()) {
            add(socket);
            continue;
        }
        for (const auto& address : interfaces) {
            if (address.is_v4() == socket.address().is_v4()) {
                add(asio::ip::udp::endpoint(address, socket.port()));
            }
        }
    }
    return out;
}

std::vector<asio::ip::address> interface_addresses() {
    std::vector<asio::ip::address> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return out;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_UP) == 0) {
            continue;
        }
        if (entry->ifa_addr->sa_family == AF_INET) {
            sockaddr_in in{};
            std::memcpy(&in, entry->ifa_addr, sizeof in);
            asio::ip::address_v4::bytes_type bytes{};
            std::memcpy(bytes.data(), &in.sin_addr, bytes.size());
            out.emplace_back(asio::ip::address_v4(bytes));
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            sockaddr_in6 in6{};
            std::memcpy(&in6, entry->ifa_addr, sizeof in6);
            asio::ip::address_v6::bytes_type bytes{};
            std::memcpy(bytes.data(), &in6.sin6_addr, bytes.size());
            out.emplace_back(asio::ip::address_v6(bytes, in6.sin6_scope_id));
        }
    }
    freeifaddrs(list);
    return out;
}

void DiscoveryTables::set_lan_addresses(const DeviceId& peer, std::chrono::steady_clock::time_point seen_at,
                                        std::vector<asio::ip::udp::endpoint> addresses) {
    std::lock_guard lock(m_lan_mutex);
    m_lan.insert_or_assign(peer, LanEntry{seen_at, std::move(addresses)});
}

std::optional<DiscoveryTables::LanEntry> DiscoveryTables::lan_addresses(const DeviceId& peer) const {
    std::lock_guard lock(m_lan_mutex);
    const auto found = m_lan.find(peer);
    if (found == m_lan.end()) {
        return std::nullopt;
    }
    return found->second;
}

void DiscoveryTables::remove_lan_addresses(const DeviceId& peer) {
    std::lock_guard lock(m_lan_mutex);
    m_lan.erase(peer);
}

bool DiscoveryTables::set_nearby(const DeviceId& peer, std::optional<std::string> label) {
    std::lock_guard lock(m_nearby_mutex);
    auto [slot, inserted] = m_nearby.try_emplace(peer, label);
    if (inserted) {
        return true;
    }
    if (slot->second == label) {
        return false;
    }
    slot->second = std::move(label);
    return true;
}

bool DiscoveryTables::remove_nearby(const DeviceId& peer) {
    std::lock_guard lock(m_nearby_mutex);
    return m_nearby.erase(peer) > 0;
}

std::vector<DeviceId> DiscoveryTables::take_nearby() {
    std::map<DeviceId, std::optional<std::string>> taken;
    {
        std::lock_guard lock(m_nearby_mutex);
        taken.swap(m_nearby);
    }
    std::vector<DeviceId> out;
    for (const auto& [peer, label] : taken) {
        out.push_back(peer);
    }
    return out;
}

std::map<DeviceId, std::optional<std::string>> DiscoveryTables::nearby() const {
    std::lock_guard lock(m_nearby_mutex);
    return m_nearby;
}

void apply_discovery_report(DiscoveryTables& tables, DiscoveryFeedTarget& target, const mdns::MdnsEvent& report,
                            std::chrono::steady_clock::time_point now) {
    if (const auto* found = std::get_if<mdns::MdnsDiscovered>(&report)) {
        const DeviceId peer(found->endpoint_info.endpoint_id);
        std::vector<asio::ip::udp::endpoint> direct;
        for (const auto& address : found->endpoint_info.data.addresses) {
            // Relay addresses say nothing about the local network.
            if (const auto* socket = std::get_if<asio::ip::udp::endpoint>(&address)) {
                direct.push_back(*socket);
            }
        }
        tables.set_lan_addresses(peer, now, std::move(direct));
        if (target.paired(peer)) {
            target.wake_reconnect(peer);
            return;
        }
        auto label = found->endpoint_info.data.user_data;
        if (tables.set_nearby(peer, label)) {
            target.emit_event(event::NearbyRoute{std::move(label), peer});
        }
        return;
    }
    const auto& expired = std::get<mdns::MdnsExpired>(report);
    const DeviceId peer(expired.endpoint_id);
    // A device still reachable another way (a USB tunnel) stays nearby; its addresses stay known either way.
    if (target.has_local_route(peer)) {
        return;
    }
    if (tables.remove_nearby(peer)) {
        target.emit_event(event::NearbyRouteGone{peer});
    }
}

}  // namespace vellumtide::core::node
