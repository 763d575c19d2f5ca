// The node's side of the USB link: the service it hands phones' requests to, the rescan signal, and the
// end of a tunnel.

#include "node/node_peers.hpp"
#include "node/node_sessions.hpp"
#include "node/node_usb.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/node/net.hpp"
#include "vellumtide/core/node/usb_service.hpp"
#include "session/dispatch.hpp"

namespace vellumtide::core::node {

namespace asio = boost::asio;
using protocol::DeviceId;
using asio::ip::udp;

// False when no USB service is set; otherwise the service's own answer. The host handed over is
// built from a shared pointer to the node.
bool Node::Impl::Sessions::start_elevated_usb(std::shared_ptr<session::Session> session,
                                              std::optional<std::uint64_t> request_id,
                                              protocol::ElevatedUsbRequest request) {
    const auto service = m_impl.routes.usb_service();
    return service && service->start_elevated(shared_usb_host(m_impl.self.shared_from_this()), std::move(session),
                                              request_id, std::move(request));
}

const DeviceId& Node::Impl::Usb::own_id() const { return m_impl.settings.own_id; }
protocol::DeviceInfo Node::Impl::Usb::local_device_info() const { return m_impl.self.local_device_info(); }
bool Node::Impl::Usb::is_paired(const DeviceId& peer) { return m_impl.self.is_paired(peer); }
platform::runtime::Clock& Node::Impl::Usb::clock() const { return m_impl.clock; }
const asio::any_io_executor& Node::Impl::Usb::executor() const { return m_impl.executor; }
const platform::runtime::CancellationToken& Node::Impl::Usb::shutdown_token() const { return m_impl.shutdown; }
void Node::Impl::Usb::spawn_task(std::string name, asio::awaitable<void> task) {
    m_impl.spawn(std::move(name), std::move(task));
}
std::vector<udp::endpoint> Node::Impl::Usb::local_addresses() const { return m_impl.endpoint.local_addresses(); }
platform::runtime::Notify& Node::Impl::Usb::usb_rescan() const { return m_impl.routes.usb_rescan(); }
void Node::Impl::Usb::set_usb_linked(const DeviceId& peer, bool linked) { m_impl.routes.set_usb_linked(peer, linked); }

// True means the peer has a live session that this tunnel address does not carry. With no session
// the answer is false, as nothing stands against the route.
bool Node::Impl::Usb::usb_route_held(const DeviceId& peer, const udp::endpoint& address) const {
    const auto live = m_impl.self.session(peer);
    if (!live) {
        return false;
    }
    // A tunnel hello proves nothing, and a route taken for the device would make its session, whatever path it
    // runs on, count as local: only a tunnel that carries the session itself may stand as its route.
    for (const auto& path : live->link().paths()) {
        boost::system::error_code error;
        const auto ip = asio::ip::make_address(path.address, error);
        // A relayed path never matches, nor does one whose address text can't be parsed. The port
        // must agree too: a session on port 5000 is not carried by a tunnel at port 5001 of the
        // same host. Both addresses go through net::unmapped so that they are compared in one
        // form.
        if (!error && !path.relayed && path.port == address.port() &&
            net::unmapped(ip) == net::unmapped(address.address())) {
            return false;
        }
    }
    return true;
}

// Takes back a tunnel's route and lets the rest of the node adjust: the nearby list, the known
// addresses, the reconnect and the published state of a live session. Nothing after the first test
// runs unless the route was really removed.
void Node::Impl::Usb::drop_usb_route(const DeviceId& peer, const udp::endpoint& address) {
    if (!m_impl.routes.drop_route(peer, address)) {
        return;  // a newer tunnel's route: it stays
    }
    auto& node = m_impl.self;
    const bool paired = node.is_paired(peer);
    // An unpaired phone with no LAN address was reachable only by this tunnel, so it leaves the
    // nearby list. The event is sent only if an entry was removed. An unpaired phone that still
    // has LAN addresses carries on below.
    if (!paired && !m_impl.discovery.tables().lan_addresses(peer)) {
        if (m_impl.discovery.tables().remove_nearby(peer)) {
            node.emit_event(event::NearbyRouteGone{peer});
        }
        return;
    }
    if (paired) {
        std::vector<udp::endpoint> stored;
        // A failed read or a missing record leaves the list empty, and stored texts that don't
        // parse are skipped, so neither stops the cleanup.
        if (auto record = m_impl.store.peer(peer); record && *record) {
            for (const auto& text : (*record)->last_addrs) {
                if (auto parsed = net::from_stored(text)) {
                    stored.push_back(*parsed);
                }
            }
        }
        // The stored addresses are put back before the reconnect is woken, so that it has them to
        // try.
        node.add_known_addresses(peer, std::move(stored));
    }
    m_impl.endpoint.network_changed();
    node.wake_reconnect(peer);
    // A session can outlive the tunnel on another path, so its link is published again now that
    // the route is gone.
    if (const auto live = node.session(peer)) {
        m_impl.host->publish_session_link(*live);
    }
    if (paired) {
        m_impl.host->refresh_capabilities(peer);
    }
}

}  // namespace vellumtide::core::node
