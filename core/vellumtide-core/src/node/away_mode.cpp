// Away mode: unless it is on, a device may hold a session only over the local network or a USB tunnel.
// The tests that decide it, the path kind a session is shown with, and the per-device reconnect switch.

#include "vellumtide/core/node/net.hpp"
#include "node/node_sessions.hpp"

#include <spdlog/spdlog.h>

namespace vellumtide::core::node {

namespace asio = boost::asio;
namespace p2p = platform::p2p;
using protocol::DeviceId;
using asio::ip::udp;

namespace {

constexpr std::string_view reconnect_toggle = "reconnect";

asio::awaitable<void> internet_services_task(std::shared_ptr<Node> node) {
    co_await node->endpoint_services().apply_internet_services();
}

/// A session path as a socket address; none for a relayed path, a mere candidate or an unreadable address.
std::optional<udp::endpoint> direct_address(const session::LinkPath& path) {
    if (path.relayed || !path.proven) {
        return std::nullopt;
    }
    boost::system::error_code error;
    const auto ip = asio::ip::make_address(path.address, error);
    if (error) {
        return std::nullopt;
    }
    return udp::endpoint(ip, path.port);
}

/// Whether a path says where the peer is: a relayed path's address is the relay's, and a candidate the peer never
/// answered at (its private address behind another NAT, say) may be anybody's.
bool proven_direct(const p2p::PathInfo& path) { return path.type == p2p::PathType::Direct && path.proven; }

}  // namespace

bool Node::on_local_network(const p2p::Connection& connection) const {
    if (m_impl->routes.local_route(DeviceId(connection.remote_key()))) {
        return true;
    }
    for (const auto& path : connection.paths()) {
        if (proven_direct(path) && m_impl->routes.is_usb_tunnel_address(path.address)) {
            return true;
        }
    }
    return false;
}

bool Node::Impl::connection_allowed(const p2p::Connection& connection) const {
    if (away_mode.load() || self.on_local_network(connection)) {
        return true;
    }
    const DeviceId peer(connection.remote_key());
    for (const auto& path : connection.paths()) {
        if (!proven_direct(path)) {
            continue;
        }
        if (routes.is_usb_tunnel_address(path.address) || away_mode.load() ||
            is_lan_address(peer, path.address.address())) {
            return true;
        }
    }
    return false;
}

bool Node::Impl::Sessions::connection_allowed(const session::Session& session) {
    if (m_impl.away_mode.load() || m_impl.routes.local_route(session.peer())) {
        return true;
    }
    for (const auto& path : session.link().paths()) {
        const auto address = direct_address(path);
        if (address && (m_impl.routes.is_usb_tunnel_address(*address) || m_impl.away_mode.load() ||
                        m_impl.is_lan_address(session.peer(), address->address()))) {
            return true;
        }
    }
    return false;
}

PathKind Node::Impl::path_kind(const p2p::Connection& connection) const {
    if (routes.local_route(DeviceId(connection.remote_key()))) {
        return PathKind::Usb;
    }
    for (const auto& path : connection.paths()) {
        if (routes.is_usb_tunnel_address(path.address)) {
            return PathKind::Usb;
        }
    }
    for (const auto& path : connection.paths()) {
        if (path.selected && path.type == p2p::PathType::Relay) {
            return PathKind::Relay;
        }
    }
    return PathKind::Lan;
}

void Node::set_away_mode(bool on) {
    const bool was = m_impl->away_mode.exchange(on);
    if (!on) {
        // Before the relays go: the close has to reach the phone over the relay that carries the session.
        for (const auto& live : live_sessions()) {
            if (m_impl->host->connection_allowed(*live)) {
                continue;
            }
            spdlog::info("closing non-LAN session after disabling away_mode peer={}", live->peer().short_form());
            live->link().close(close_code_refused, std::string(close_reason_away));
            live->cancel_token().cancel();
        }
    }
    if (was != on) {
        m_impl->spawn("internet services", internet_services_task(shared_from_this()));
    }
    // The stored addresses go to the lookup again, filtered by the new rule.
    if (auto peers = m_impl->store.peers()) {
        for (const auto& record : *peers) {
            std::vector<udp::endpoint> addresses;
            for (const auto& stored : record.last_addrs) {
                if (auto address = net::from_stored(stored)) {
                    addresses.push_back(*address);
                }
            }
            if (!on) {
                // The lookup merges what it is given: addresses allowed only with away mode on would stay.
                m_impl->services.address_lookup()->remove(record.id.bytes());
            }
            add_known_addresses(record.id, std::move(addresses));
        }
    }
    if (on) {
        m_impl->wake_all_reconnects();
    }
    m_impl->capabilities.refresh_all();
}

std::expected<void, RequestError> Node::set_reconnect(const DeviceId& peer, bool on) {
    auto record = m_impl->store.peer(peer);
    if (!record) {
        return std::unexpected(std::move(record.error()));
    }
    if (!*record) {
        return std::unexpected(RequestError::not_paired());
    }
    const auto stored = m_impl->store.peer_toggle(peer, reconnect_toggle);
    const bool effective = stored && *stored ? **stored : true;
    if (effective == on) {
        return {};
    }
    if (auto written = m_impl->store.set_peer_toggle(peer, reconnect_toggle, on); !written) {
        return std::unexpected(std::move(written.error()));
    }
    spdlog::info("reconnecting peer={} on={}", peer.short_form(), on);
    if (on) {
        m_impl->routes.clear_dial_failures(peer);
        wake_reconnect(peer);
    } else if (const auto live = session(peer)) {
        live->link().close(close_code_refused, std::string(close_reason_reconnect_off));
        live->cancel_token().cancel();
    }
    emit_event(event::PeerReconnect{on, peer});
    return {};
}

}  // namespace vellumtide::core::node
