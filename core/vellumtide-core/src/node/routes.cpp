// Where a device can be reached: its local route (found on the local network or through a USB tunnel), the
// addresses the endpoint may dial under the away-mode rule, and nearby devices that are not paired.

#include "vellumtide/core/node/net.hpp"
#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/pairing/initiator.hpp"
#include "vellumtide/crypto/ed25519.hpp"

#include <boost/asio/co_spawn.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>

namespace vellumtide::core::node {

namespace asio = boost::asio;
namespace runtime = platform::runtime;
using protocol::DeviceId;
using asio::ip::udp;

namespace {

/// A pairing started on the node's behalf; its failures reach the desktop as pairing events.
asio::awaitable<void> pair_in_background(std::shared_ptr<Node> node, DeviceId peer, std::vector<udp::endpoint> direct,
                                         std::chrono::milliseconds delay) {
    if (delay.count() > 0) {
        // Shutdown ends the wait: the node waits for its tasks, and a pairing no longer matters then.
        auto slept = co_await node->clock().sleep_for(delay, node->shutdown_token());
        if (!slept || node->is_paired(peer)) {
            co_return;
        }
    }
    auto paired = co_await pairing::connect(node, peer, std::move(direct));
    (void)paired;
}

/// The USB link asks for pairing this long after the route appears, so the phone's side is ready.
constexpr std::chrono::milliseconds usb_pairing_delay{100};

}  // namespace

std::optional<udp::endpoint> Node::local_route(const DeviceId& peer) const {
    std::lock_guard lock(m_routes->mutex);
    const auto found = m_local_routes.find(peer);
    if (found == m_local_routes.end()) {
        return std::nullopt;
    }
    return found->second.address;
}

bool Node::is_usb_tunnel_address(const udp::endpoint& address) const {
    if (!net::is_loopback_ip(address.address())) {
        return false;
    }
    std::lock_guard lock(m_routes->mutex);
    return m_routes->ports.contains(address.port());
}

bool Node::is_lan_address(const DeviceId& peer, const asio::ip::address& ip) const {
    if (net::is_local_ip(ip)) {
        return true;
    }
    const auto announced = discovery().lan_addresses(peer);
    return announced && net::matches_announced(ip, announced->addresses);
}

void Node::add_known_addresses(const DeviceId& peer, std::vector<udp::endpoint> addresses) {
    const bool away = m_away_mode.load();
    std::vector<udp::endpoint> kept;
    for (const auto& address : addresses) {
        if (is_usb_tunnel_address(address)) {
            kept.push_back(address);
        } else if (net::is_loopback_ip(address.address())) {
            continue;
        } else if (away || is_lan_address(peer, address.address())) {
            kept.push_back(address);
        }
    }
    if (const auto route = local_route(peer); route && std::ranges::find(kept, *route) == kept.end()) {
        kept.push_back(*route);
    }
    // With away mode on an empty list says nothing new; with it off it still refreshes the entry's time.
    // An id that is no public key can never be dialled, so it gets no entry.
    if ((!away || !kept.empty()) && platform::crypto::ed25519_is_public_key(peer.bytes())) {
        address_lookup()->add(peer.bytes(), kept);
    }
}

void Node::refresh_known_addresses(const DeviceId& peer) {
    auto record = m_store.peer(peer);
    if (!record || !*record) {
        return;
    }
    std::vector<udp::endpoint> kept;
    for (const auto& stored : (*record)->last_addrs) {
        const auto address = net::from_stored(stored);
        if (address && !net::is_loopback_ip(address->address()) && is_lan_address(peer, address->address())) {
            kept.push_back(*address);
        }
    }
    if (kept.size() < (*record)->last_addrs.size() && (*record)->last_seen) {
        std::vector<store::SocketAddress> texts;
        for (const auto& address : kept) {
            texts.push_back(net::to_stored(address));
        }
        (void)m_store.set_last_seen(peer, *(*record)->last_seen, texts);
    }
    add_known_addresses(peer, std::move(kept));
}

void Node::set_usb_port(std::uint16_t port, bool forwarded) {
    {
        std::lock_guard lock(m_routes->mutex);
        if (forwarded) {
            m_routes->ports.insert(port);
        } else {
            m_routes->ports.erase(port);
        }
    }
    // The tunnel takes packets on over USB: the endpoint never counts it as a loopback path.
    m_endpoint.set_forwarded_port(port, forwarded);
}

void Node::set_usb_linked(const DeviceId& peer, bool linked) {
    std::lock_guard lock(m_usb_mutex);
    if (linked) {
        m_usb_linked.insert(peer);
    } else {
        m_usb_linked.erase(peer);
    }
}

bool Node::has_usb_route(const DeviceId& peer) const {
    {
        std::lock_guard lock(m_usb_mutex);
        if (!m_usb_linked.contains(peer)) {
            return false;
        }
    }
    return local_route(peer).has_value();
}

void Node::set_peer_route(const DeviceId& peer, std::optional<std::string> label) {
    if (is_paired(peer)) {
        return;  // the nearby list holds only devices that are not paired
    }
    const auto listed = discovery().set_nearby(peer, label);
    if (listed.evicted) {
        emit_event(event::NearbyRouteGone{*listed.evicted});
    }
    if (listed.changed) {
        emit_event(event::NearbyRoute{std::move(label), peer});
    }
}

void Node::usb_route_changed(const DeviceId& peer, std::optional<std::string> label, udp::endpoint address,
                             runtime::CancellationToken watch, bool try_pairing) {
    std::optional<runtime::CancellationToken> replaced;
    {
        std::lock_guard lock(m_routes->mutex);
        auto [slot, inserted] = m_local_routes.try_emplace(peer, LocalRoute{address, watch});
        if (!inserted) {
            if (slot->second.address != address) {
                replaced = slot->second.watch;
            }
            slot->second = LocalRoute{address, std::move(watch)};
        }
        m_routes->peers.insert(peer);
    }
    if (replaced) {
        replaced->cancel();  // the task keeping the old route stops
    }
    {
        std::lock_guard lock(m_usb_mutex);
        if (try_pairing) {
            m_usb_routed.erase(peer);
        } else {
            m_usb_routed.insert(peer);
        }
    }
    set_peer_route(peer, std::move(label));
    add_known_addresses(peer, {address});

    if (is_paired(peer)) {
        ensure_reconnect(peer);
        wake_reconnect(peer);
        refresh_capabilities(peer);
        // The in-memory lookup has taken the address in already (adding is synchronous), so the session's path
        // and the device's report can be re-evaluated at once.
        if (const auto live = session(peer)) {
            publish_session_link(*live);
            refresh_capabilities(peer);
        } else {
            wake_reconnect(peer);
        }
    }
    if (try_pairing) {
        spawn("usb pairing", pair_in_background(shared_from_this(), peer, {address}, usb_pairing_delay));
    }
}

void Node::pair_local_devices() {
    std::vector<std::pair<DeviceId, udp::endpoint>> routed;
    {
        std::lock_guard lock(m_routes->mutex);
        for (const auto& [peer, route] : m_local_routes) {
            routed.emplace_back(peer, route.address);
        }
    }
    std::unordered_set<DeviceId> from_usb_feed;
    {
        std::lock_guard lock(m_usb_mutex);
        from_usb_feed = m_usb_routed;
    }
    for (auto& [peer, address] : routed) {
        if (from_usb_feed.contains(peer) || is_paired(peer)) {
            continue;
        }
        spawn("local pairing", pair_in_background(shared_from_this(), peer, {address}, std::chrono::milliseconds(0)));
    }
}

}  // namespace vellumtide::core::node
