// Where a device can be reached: its local route (found on the local network or through a USB tunnel), the
// addresses the endpoint may dial under the away-mode rule, and nearby devices that are not paired.

#include "vellumtide/core/node/net.hpp"
#include "node/node_sessions.hpp"
#include "node/node_usb.hpp"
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
    const auto& connect = impl_of(*node).pairing_runs.connect;
    if (!connect) {
        co_return;
    }
    auto paired = co_await connect(node, peer, std::move(direct));
    (void)paired;
}

/// The USB link asks for pairing this long after the route appears, so the phone's side is ready.
constexpr std::chrono::milliseconds usb_pairing_delay{100};

}  // namespace

bool Node::Impl::is_lan_address(const DeviceId& peer, const asio::ip::address& ip) const {
    if (net::is_local_ip(ip)) {
        return true;
    }
    const auto announced = discovery.tables().lan_addresses(peer);
    return announced && net::matches_announced(ip, announced->addresses);
}

void Node::add_known_addresses(const DeviceId& peer, std::vector<udp::endpoint> addresses) {
    const bool away = m_impl->away_mode.load();
    std::vector<udp::endpoint> kept;
    for (const auto& address : addresses) {
        if (m_impl->routes.is_usb_tunnel_address(address)) {
            kept.push_back(address);
        } else if (net::is_loopback_ip(address.address())) {
            continue;
        } else if (away || m_impl->is_lan_address(peer, address.address())) {
            kept.push_back(address);
        }
    }
    if (const auto route = m_impl->routes.local_route(peer); route && std::ranges::find(kept, *route) == kept.end()) {
        kept.push_back(*route);
    }
    // With away mode on an empty list says nothing new; with it off it still refreshes the entry's time.
    // An id that is no public key can never be dialled, so it gets no entry.
    if ((!away || !kept.empty()) && platform::crypto::ed25519_is_public_key(peer.bytes())) {
        m_impl->services.address_lookup()->add(peer.bytes(), kept);
    }
}

void Node::refresh_known_addresses(const DeviceId& peer) {
    auto record = m_impl->store.peer(peer);
    if (!record || !*record) {
        return;
    }
    std::vector<udp::endpoint> kept;
    for (const auto& stored : (*record)->last_addrs) {
        const auto address = net::from_stored(stored);
        if (address && !net::is_loopback_ip(address->address()) && m_impl->is_lan_address(peer, address->address())) {
            kept.push_back(*address);
        }
    }
    if (kept.size() < (*record)->last_addrs.size() && (*record)->last_seen) {
        std::vector<store::SocketAddress> texts;
        for (const auto& address : kept) {
            texts.push_back(net::to_stored(address));
        }
        (void)m_impl->store.set_last_seen(peer, *(*record)->last_seen, texts);
    }
    add_known_addresses(peer, std::move(kept));
}

void Node::Impl::Usb::set_usb_port(std::uint16_t port, bool forwarded) {
    m_impl.routes.set_tunnel_port(port, forwarded);
    // The tunnel takes packets on over USB: the endpoint never counts it as a loopback path.
    m_impl.endpoint.set_forwarded_port(port, forwarded);
}

void Node::set_peer_route(const DeviceId& peer, std::optional<std::string> label) {
    if (is_paired(peer)) {
        return;  // the nearby list holds only devices that are not paired
    }
    const auto listed = m_impl->discovery.tables().set_nearby(peer, label);
    if (listed.evicted) {
        emit_event(event::NearbyRouteGone{*listed.evicted});
    }
    if (listed.changed) {
        emit_event(event::NearbyRoute{std::move(label), peer});
    }
}

void Node::Impl::Usb::usb_route_changed(const DeviceId& peer, std::optional<std::string> label,
                                        udp::endpoint address, runtime::CancellationToken watch, bool try_pairing) {
    auto& node = m_impl.self;
    if (auto replaced = m_impl.routes.set_route(peer, address, std::move(watch), !try_pairing)) {
        replaced->cancel();  // the task keeping the old route stops
    }
    node.set_peer_route(peer, std::move(label));
    node.add_known_addresses(peer, {address});

    if (node.is_paired(peer)) {
        node.ensure_reconnect(peer);
        node.wake_reconnect(peer);
        m_impl.host->refresh_capabilities(peer);
        // The in-memory lookup has taken the address in already (adding is synchronous), so the session's path
        // and the device's report can be re-evaluated at once.
        if (const auto live = node.session(peer)) {
            m_impl.host->publish_session_link(*live);
            m_impl.host->refresh_capabilities(peer);
        } else {
            node.wake_reconnect(peer);
        }
    }
    if (try_pairing) {
        m_impl.spawn("usb pairing",
                     pair_in_background(node.shared_from_this(), peer, {address}, usb_pairing_delay));
    }
}

void Node::Impl::pair_local_devices() {
    for (auto& [peer, address] : routes.pairable_routes()) {
        if (self.is_paired(peer)) {
            continue;
        }
        spawn("local pairing",
              pair_in_background(self.shared_from_this(), peer, {address}, std::chrono::milliseconds(0)));
    }
}

}  // namespace vellumtide::core::node
