// The node's side of the USB link: the service it hands phones' requests to, the rescan signal, and the
// end of a tunnel.

#include "photos/service.hpp"
#include "deck/deck_serving.hpp"
#include "vellumtide/core/storage/node_storage.hpp"
#include "media/node_media.hpp"
#include "vellumtide/core/mirror/bodies.hpp"
#include "node/node_peers.hpp"
#include "node/node_sessions.hpp"
#include "node/node_usb.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "node/stream_registry.hpp"
#include "vellumtide/core/node/file_transfer.hpp"
#include "vellumtide/core/node/net.hpp"
#include "vellumtide/core/node/usb_service.hpp"
#include "session/dispatch.hpp"
#include "vellumtide/core/session/features.hpp"

namespace vellumtide::core::node {

namespace asio = boost::asio;
using protocol::DeviceId;
using asio::ip::udp;

asio::awaitable<std::expected<session::Served, RequestError>> Node::Impl::Sessions::serve(session::Family family,
                                                                         std::shared_ptr<session::Session> session,
                                                                         const protocol::Message& message) {
    if (family == session::Family::Photos && std::string_view(message.t) == "photos.changed") {
        // A library owner's notice: the desktop hears of it when it shows photos and the phone's are on.
        if (auto read = photos::decode_changed_notice(message); !read) co_return std::unexpected(std::move(read.error()));
        if (has_capability("photos.show") && m_impl.peers->toggle_on(session->peer(), "photos")) {
            m_impl.self.emit_event(event::PhotosChanged{session->peer()});
        }
        co_return session::Served::Handled;
    }
    if (family == session::Family::Photos && std::string_view(message.t) == "photos.new") {
        // Kept only when this PC shows photos, the phone's are on and the announcement holds a valid id, a file
        // name and a preview of at most 96 KiB; anything else is dropped without a word.
        auto photo = photos::decode_new_photo(message, session->peer());
        if (!photo) co_return std::unexpected(std::move(photo.error()));
        if (has_capability("photos.show") && photos::is_valid_new_photo(*photo) &&
            m_impl.peers->toggle_on(session->peer(), "photos")) {
            m_impl.self.emit_event(event::PhotoAdded{std::move(*photo)});
        }
        co_return session::Served::Handled;
    }
    if (family == session::Family::Photos) {
        auto photos = serve_photo_request(m_impl.self.shared_from_this(), session, message);
        auto served = co_await std::move(photos);
        if (!served || *served == session::Served::Handled) co_return served;
    }
    if (family == session::Family::Storage) {
        // The requests on this device's shared folders; reads and writes come on streams of their own.
        auto storage = storage::serve_request(m_impl.self.shared_from_this(), session, message);
        auto served = co_await std::move(storage);
        if (!served || *served == session::Served::Handled) co_return served;
    }
    if (family == session::Family::Media) {
        auto media = media::serve_on_node(m_impl.self.shared_from_this(), session, message);
        auto served = co_await std::move(media);
        if (!served || *served == session::Served::Handled) co_return served;
    }
    if (family == session::Family::Deck || family == session::Family::Actions) {
        auto deck = serve_deck_family(m_impl.self.shared_from_this(), family, session, message);
        auto served = co_await std::move(deck);
        if (!served || *served == session::Served::Handled) co_return served;
    }
    if (family == session::Family::Mirror && std::string_view(message.t) == "mirror.stop" &&
        m_impl.features.screen->shares_own_screen()) {
        // The phone stopped sharing that session of its screen: this PC's streams of it end, and so does its
        // window here. A malformed body is answered by the block below.
        if (const auto which = mirror::session_of(message)) {
            const auto peer = session->peer();
            m_impl.stream_registry->end_mirror_streams(peer, *which);
            m_impl.self.emit_event(event::MirrorSession{peer, *which, false});
        }
    }
    // The sessions' own blocks (elevated USB among them); the families of other modules come back not handled.
    co_return co_await session::serve_feature(*this, family, std::move(session), message);
}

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
        if (!error && !path.relayed && path.port == address.port() &&
            net::unmapped(ip) == net::unmapped(address.address())) {
            return false;
        }
    }
    return true;
}

void Node::Impl::Usb::drop_usb_route(const DeviceId& peer, const udp::endpoint& address) {
    if (!m_impl.routes.drop_route(peer, address)) {
        return;  // a newer tunnel's route: it stays
    }
    auto& node = m_impl.self;
    const bool paired = node.is_paired(peer);
    if (!paired && !m_impl.discovery.tables().lan_addresses(peer)) {
        if (m_impl.discovery.tables().remove_nearby(peer)) {
            node.emit_event(event::NearbyRouteGone{peer});
        }
        return;
    }
    if (paired) {
        std::vector<udp::endpoint> stored;
        if (auto record = m_impl.store.peer(peer); record && *record) {
            for (const auto& text : (*record)->last_addrs) {
                if (auto parsed = net::from_stored(text)) {
                    stored.push_back(*parsed);
                }
            }
        }
        node.add_known_addresses(peer, std::move(stored));
    }
    m_impl.endpoint.network_changed();
    node.wake_reconnect(peer);
    if (const auto live = node.session(peer)) {
        m_impl.host->publish_session_link(*live);
    }
    if (paired) {
        m_impl.host->refresh_capabilities(peer);
    }
}

}  // namespace vellumtide::core::node
