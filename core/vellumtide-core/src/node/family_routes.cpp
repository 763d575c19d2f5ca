// The node's family handler for its sessions: the message families of the modules the node links (photos, storage,
// media, the deck and its actions, this PC's side of mirroring), then the sessions' own blocks.

#include "node/family_routes.hpp"

#include "photos/service.hpp"
#include "deck/deck_serving.hpp"
#include "vellumtide/core/storage/node_storage.hpp"
#include "media/node_media.hpp"
#include "vellumtide/core/mirror/bodies.hpp"
#include "node/node_impl.hpp"
#include "node/node_peers.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "streams/stream_registry.hpp"
#include "vellumtide/core/transfer/file_transfer.hpp"
#include "vellumtide/core/session/features.hpp"

namespace vellumtide::core::node {

namespace asio = boost::asio;

asio::awaitable<std::expected<session::Served, RequestError>> NodeFamilyHandler::serve(
    session::SessionHost& host, session::Family family, std::shared_ptr<session::Session> session,
    const protocol::Message& message) {
    auto& kept = impl_of(m_node);
    if (family == session::Family::Photos && std::string_view(message.t) == "photos.changed") {
        // A library owner's notice: the desktop hears of it when it shows photos and the phone's are on.
        if (auto read = photos::decode_changed_notice(message); !read)
            co_return std::unexpected(std::move(read.error()));
        if (host.has_capability("photos.show") && kept.peers->toggle_on(session->peer(), "photos")) {
            m_node.emit_event(event::PhotosChanged{session->peer()});
        }
        co_return session::Served::Handled;
    }
    if (family == session::Family::Photos && std::string_view(message.t) == "photos.new") {
        // Kept only when this PC shows photos, the phone's are on and the announcement holds a valid id, a file
        // name and a preview of at most 96 KiB; anything else is dropped without a word.
        auto photo = photos::decode_new_photo(message, session->peer());
        if (!photo) co_return std::unexpected(std::move(photo.error()));
        if (host.has_capability("photos.show") && photos::is_valid_new_photo(*photo) &&
            kept.peers->toggle_on(session->peer(), "photos")) {
            m_node.emit_event(event::PhotoAdded{std::move(*photo)});
        }
        co_return session::Served::Handled;
    }
    if (family == session::Family::Photos) {
        auto photos = serve_photo_request(m_node.shared_from_this(), kept.records, session, message);
        auto served = co_await std::move(photos);
        if (!served || *served == session::Served::Handled) co_return served;
    }
    if (family == session::Family::Storage) {
        // The requests on this device's shared folders; reads and writes come on streams of their own.
        auto storage = storage::serve_request(m_node.shared_from_this(), kept.records, session, message);
        auto served = co_await std::move(storage);
        if (!served || *served == session::Served::Handled) co_return served;
    }
    if (family == session::Family::Media) {
        auto media = media::serve_on_node(m_node.shared_from_this(), kept.records, session, message);
        auto served = co_await std::move(media);
        if (!served || *served == session::Served::Handled) co_return served;
    }
    if (family == session::Family::Deck || family == session::Family::Actions) {
        auto deck = serve_deck_family(m_node.shared_from_this(), kept.records, family, session, message);
        auto served = co_await std::move(deck);
        if (!served || *served == session::Served::Handled) co_return served;
    }
    if (family == session::Family::Mirror && std::string_view(message.t) == "mirror.stop" &&
        host.features().screen->shares_own_screen()) {
        // The phone stopped sharing that session of its screen: this PC's streams of it end, and so does its
        // window here. A malformed body is answered by the block below.
        if (const auto which = mirror::session_of(message)) {
            const auto peer = session->peer();
            kept.stream_registry->end_mirror_streams(peer, *which);
            m_node.emit_event(event::MirrorSession{peer, *which, false});
        }
    }
    // The sessions' own blocks (elevated USB among them); the families of other modules come back not handled.
    co_return co_await session::serve_feature(host, family, std::move(session), message);
}

}  // namespace vellumtide::core::node
