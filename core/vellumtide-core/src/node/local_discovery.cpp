#include "vellumtide/core/node/local_discovery.hpp"

#include "vellumtide/protocol/messages/device_info.hpp"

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
                                        std::vector<asio::ip::udp::endpoint> addresses, bool paired) {
    std::lock_guard lock(m_lan_mutex);
    if (!m_lan.contains(peer) && m_lan.size() >= max_lan_devices) {
        // The device heard from longest ago goes; a paired one only when every entry is paired.
        auto oldest = m_lan.end();
        for (auto it = m_lan.begin(); it != m_lan.end(); ++it) {
            if (oldest == m_lan.end() || std::pair(it->second.paired, it->second.seen_at) <
                                             std::pair(oldest->second.paired, oldest->second.seen_at)) {
                oldest = it;
            }
        }
        m_lan.erase(oldest);
    }
    m_lan.insert_or_assign(peer, LanEntry{seen_at, std::move(addresses), paired});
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

DiscoveryTables::NearbySet DiscoveryTables::set_nearby(const DeviceId& peer, std::optional<std::string> label) {
    std::lock_guard lock(m_nearby_mutex);
    NearbySet result;
    auto found = m_nearby.find(peer);
    if (found != m_nearby.end()) {
        if (found->second.label == label) {
            return result;
        }
        found->second = NearbyEntry{std::move(label), ++m_listings};
        result.changed = true;
        return result;
    }
    if (m_nearby.size() >= max_nearby_devices) {
        const auto oldest = std::ranges::min_element(
            m_nearby, [](const auto& a, const auto& b) { return a.second.listed < b.second.listed; });
        result.evicted = oldest->first;
        m_nearby.erase(oldest);
    }
    m_nearby.emplace(peer, NearbyEntry{std::move(label), ++m_listings});
    result.changed = true;
    return result;
}

bool DiscoveryTables::nearby_differs(const DeviceId& peer, const std::optional<std::string>& label) const {
    std::lock_guard lock(m_nearby_mutex);
    const auto found = m_nearby.find(peer);
    return found == m_nearby.end() || found->second.label != label;
}

bool DiscoveryTables::take_nearby_change(std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(m_nearby_mutex);
    if (!m_tokens_at) {
        m_tokens_at = now;
    } else if (now > *m_tokens_at) {
        const double refill = std::chrono::duration<double>(now - *m_tokens_at).count() *
                              static_cast<double>(nearby_changes_per_second);
        m_change_tokens = std::min(static_cast<double>(nearby_change_burst), m_change_tokens + refill);
        m_tokens_at = now;
    }
    if (m_change_tokens < 1.0) {
        return false;
    }
    m_change_tokens -= 1.0;
    return true;
}

bool DiscoveryTables::remove_nearby(const DeviceId& peer) {
    std::lock_guard lock(m_nearby_mutex);
    return m_nearby.erase(peer) > 0;
}

std::vector<DeviceId> DiscoveryTables::take_nearby() {
    std::map<DeviceId, NearbyEntry> taken;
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
    std::map<DeviceId, std::optional<std::string>> out;
    std::lock_guard lock(m_nearby_mutex);
    for (const auto& [peer, entry] : m_nearby) {
        out.emplace(peer, entry.label);
    }
    return out;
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
        const bool paired = target.paired(peer);
        tables.set_lan_addresses(peer, now, std::move(direct), paired);
        if (paired) {
            target.wake_reconnect(peer);
            return;
        }
        // Another PC running this program is no device to pair with; a record that names no kind (a phone's
        // app may not) is listed.
        if (const auto& kind = found->endpoint_info.data.device_kind;
            kind && (*kind == protocol::to_string(protocol::DeviceKind::Desktop) ||
                     *kind == protocol::to_string(protocol::DeviceKind::Laptop))) {
            return;
        }
        auto label = found->endpoint_info.data.user_data;
        if (!tables.nearby_differs(peer, label) || !tables.take_nearby_change(now)) {
            return;
        }
        const auto listed = tables.set_nearby(peer, label);
        if (listed.evicted) {
            target.emit_event(event::NearbyRouteGone{*listed.evicted});
        }
        if (listed.changed) {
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
