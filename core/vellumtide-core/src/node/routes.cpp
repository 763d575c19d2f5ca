// The node's table of routes, USB marks, nearby names, known addresses and failed dials.

#include "vellumtide/core/node/routes.hpp"

#include "vellumtide/core/node/net.hpp"
#include "vellumtide/core/session/session.hpp"

#include <spdlog/spdlog.h>

namespace vellumtide::core::node {

namespace runtime = platform::runtime;
using protocol::DeviceId;
using boost::asio::ip::udp;

Routes::Routes() : m_shared(std::make_shared<session::LocalRoutes>()) {}

Routes::~Routes() = default;

std::optional<udp::endpoint> Routes::local_route(const DeviceId& peer) const {
    std::lock_guard lock(m_shared->mutex);
    const auto found = m_local_routes.find(peer);
    if (found == m_local_routes.end()) {
        return std::nullopt;
    }
    return found->second.address;
}

bool Routes::is_usb_tunnel_address(const udp::endpoint& address) const {
    if (!net::is_loopback_ip(address.address())) {
        return false;
    }
    std::lock_guard lock(m_shared->mutex);
    return m_shared->ports.contains(address.port());
}

void Routes::set_tunnel_port(std::uint16_t port, bool forwarded) {
    std::lock_guard lock(m_shared->mutex);
    if (forwarded) {
        m_shared->ports.insert(port);
    } else {
        m_shared->ports.erase(port);
    }
}

void Routes::set_usb_linked(const DeviceId& peer, bool linked) {
    std::lock_guard lock(m_shared->mutex);
    if (linked) {
        m_usb_linked.insert(peer);
    } else {
        m_usb_linked.erase(peer);
    }
}

bool Routes::has_usb_route(const DeviceId& peer) const {
    std::lock_guard lock(m_shared->mutex);
    return m_usb_linked.contains(peer) && m_local_routes.contains(peer);
}

std::optional<runtime::CancellationToken> Routes::set_route(const DeviceId& peer, udp::endpoint address,
                                                            runtime::CancellationToken watch, bool from_usb_feed) {
    std::optional<runtime::CancellationToken> replaced;
    std::lock_guard lock(m_shared->mutex);
    auto [slot, inserted] = m_local_routes.try_emplace(peer, LocalRoute{address, watch});
    if (!inserted) {
        if (slot->second.address != address) {
            replaced = slot->second.watch;
        }
        slot->second = LocalRoute{address, std::move(watch)};
    }
    m_shared->peers.insert(peer);
    if (from_usb_feed) {
        m_usb_routed.insert(peer);
    } else {
        m_usb_routed.erase(peer);
    }
    return replaced;
}

bool Routes::drop_route(const DeviceId& peer, const udp::endpoint& address) {
    std::lock_guard lock(m_shared->mutex);
    const auto found = m_local_routes.find(peer);
    if (found == m_local_routes.end() || found->second.address != address) {
        return false;
    }
    m_local_routes.erase(found);
    m_shared->peers.erase(peer);
    m_usb_linked.erase(peer);
    m_usb_routed.erase(peer);
    return true;
}

std::vector<std::pair<DeviceId, udp::endpoint>> Routes::pairable_routes() const {
    std::vector<std::pair<DeviceId, udp::endpoint>> routed;
    std::lock_guard lock(m_shared->mutex);
    for (const auto& [peer, route] : m_local_routes) {
        if (!m_usb_routed.contains(peer)) {
            routed.emplace_back(peer, route.address);
        }
    }
    return routed;
}

void Routes::set_usb_service(std::shared_ptr<UsbService> service) {
    std::lock_guard lock(m_mutex);
    m_usb_service = std::move(service);
}

std::shared_ptr<UsbService> Routes::usb_service() const {
    std::lock_guard lock(m_mutex);
    return m_usb_service;
}

void Routes::set_discovered_name(const DeviceId& peer, std::string name) {
    std::lock_guard lock(m_mutex);
    m_discovered_names.insert_or_assign(peer, std::move(name));
}

std::optional<std::string> Routes::discovered_name(const DeviceId& peer) const {
    std::lock_guard lock(m_mutex);
    if (const auto found = m_discovered_names.find(peer); found != m_discovered_names.end()) {
        return found->second;
    }
    return std::nullopt;
}

void Routes::set_known_addresses(const DeviceId& peer, std::vector<udp::endpoint> addresses) {
    std::lock_guard lock(m_mutex);
    m_known_addresses[peer] = std::move(addresses);
}

std::vector<udp::endpoint> Routes::known_addresses(const DeviceId& peer) const {
    std::lock_guard lock(m_mutex);
    if (const auto found = m_known_addresses.find(peer); found != m_known_addresses.end()) {
        return found->second;
    }
    return {};
}

void Routes::forget_known_addresses(const DeviceId& peer) {
    std::lock_guard lock(m_mutex);
    m_known_addresses.erase(peer);
}

bool Routes::note_dial_result(const std::expected<std::shared_ptr<session::Session>, RequestError>& result,
                              const DeviceId& peer, std::chrono::nanoseconds retry_in) {
    if (result) {
        return true;
    }
    {
        std::lock_guard lock(m_mutex);
        ++m_dial_failures[peer];
    }
    spdlog::debug("dial failed peer={} error=\"{}\" retry_in={:.3f}s", peer.short_form(), result.error().message(),
                  std::chrono::duration<double>(retry_in).count());
    return false;
}

std::uint32_t Routes::dial_failures(const DeviceId& peer) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_dial_failures.find(peer);
    return found == m_dial_failures.end() ? 0 : found->second;
}

void Routes::clear_dial_failures(const DeviceId& peer) {
    std::lock_guard lock(m_mutex);
    m_dial_failures.erase(peer);
}

}  // namespace vellumtide::core::node
