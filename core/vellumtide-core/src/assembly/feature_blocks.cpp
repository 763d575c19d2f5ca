// What the features add to the node as it is made: what each forgets of an unpaired phone and of an ended session,
// and the blocks that serve their message families. The wiring of features to the node, kept apart from its
// connections.

#include "deck/deck_serving.hpp"
#include "deck/deck_share.hpp"
#include "media/node_media.hpp"
#include "assembly/assembly.hpp"
#include "node/node_impl.hpp"
#include "vellumtide/core/requests/records.hpp"
#include "node/node_peers.hpp"
#include "pc_screen/mirror_allowance.hpp"
#include "vellumtide/core/pc_screen/handler.hpp"
#include "photos/service.hpp"
#include "remote/gate.hpp"
#include "storage/watches.hpp"
#include "streams/stream_registry.hpp"
#include "toggles/phone_toggle_states.hpp"
#include "vellumtide/core/mirror/bodies.hpp"
#include "vellumtide/core/mirror/phone_streams.hpp"
#include "vellumtide/core/notifications/notification_service.hpp"
#include "vellumtide/core/transfer/send_queue.hpp"
#include "vellumtide/core/storage/node_storage.hpp"
#include "vellumtide/core/photos/events.hpp"
#include "vellumtide/core/transfer/events.hpp"
#include "vellumtide/core/transfer/file_transfer.hpp"
#include "vellumtide/core/transfer/live_transfers.hpp"
#include "vellumtide/core/transfer/receiver.hpp"

namespace vellumtide::core::node {

namespace asio = boost::asio;
using protocol::DeviceId;

void add_feature_blocks(Node& node) {
    // What each feature forgets of an unpaired phone, in the order it is forgotten.
    using Stage = session::PeerForgottenListeners::Stage;
    auto& impl = impl_of(node);
    auto& list = impl.forgotten;
    list.add(Stage::BeforeStore, [&impl](const DeviceId& peer) { (void)impl.live_transfers->forget(peer); });
    list.add(Stage::BeforeStore, [&impl](const DeviceId& peer) {
        if (auto files = std::dynamic_pointer_cast<FileTransfer>(impl.send_queue->file_sender())) {
            files->receive_slots().forget(peer);
        }
    });
    list.add(Stage::AfterSessions, [&impl](const DeviceId& peer) { impl.remote_input->forget(peer); });
    list.add(Stage::AfterSessions, [&impl](const DeviceId& peer) { impl.notifications->forget_phone(peer); });
    list.add(Stage::AfterSessions, [&impl](const DeviceId& peer) { impl.storage_watches->forget(peer); });
    list.add(Stage::AfterSessions, [&impl](const DeviceId& peer) { impl.records->toggles->forget(peer); });
    // Streams end with their events, in the order the desktop expects: webcam, screen permission, mic.
    list.add(Stage::AfterSessions,
             [&impl](const DeviceId& peer) { (void)impl.features.phone_streams->end_webcam(peer); });
    list.add(Stage::AfterSessions, [&impl](const DeviceId& peer) { impl.records->pc_mirror->allow(peer, false); });
    list.add(Stage::AfterSessions, [&impl](const DeviceId& peer) { impl.records->deck->forget_peer(peer); });
    list.add(Stage::AfterSessions,
             [&impl](const DeviceId& peer) { (void)impl.features.phone_streams->end_mic(peer); });
    list.add(Stage::AfterSessions, [&impl](const DeviceId& peer) { impl.stream_registry->forget(peer); });

    // What each feature forgets of a session that ended, in the order it is forgotten.
    auto& ended = impl.ended;
    // Which of this PC's app icons went out on the session matters no more.
    ended.add([&impl](const std::shared_ptr<session::Session>& session) {
        impl.notifications->forget_session(session);
    });
    // A permission to view this PC's screen lasts as long as the session it was given for.
    ended.add([&impl](const std::shared_ptr<session::Session>& session) {
        impl.records->pc_mirror->allow(session->peer(), false);
    });
    // What the peer announced of its own deck holds for its session only.
    ended.add([&impl](const std::shared_ptr<session::Session>& session) {
        impl.records->deck->forget_peer(session->peer());
    });
    // So do the media file offered to the phone and the storage prompt already shown for it (the next session may
    // prompt again), and what the phone last reported of its toggles.
    ended.add([&impl](const std::shared_ptr<session::Session>& session) {
        impl.stream_registry->end_session(session->peer());
    });
    ended.add([&impl](const std::shared_ptr<session::Session>& session) {
        impl.records->toggles->forget(session->peer());
    });
    // Input of a phone that went away is applied no more, and the photos it named will not come in this session.
    ended.add([&impl](const std::shared_ptr<session::Session>& session) {
        impl.input_queue->forget(session->peer());
    });
    ended.add([](const std::shared_ptr<session::Session>& session) {
        transfer::forget_photo_marks(session->peer());
    });
    // Icons are kept for a live session's notifications only: a phone that went away holds no memory here.
    ended.add([&impl](const std::shared_ptr<session::Session>& session) {
        impl.notifications->forget_phone(session->peer());
    });

    // Receives paused here are resumed by asking the phone over its session: with the session they end as
    // waiting. Their part files stay, so the phone's next offer of the transfer resumes from them.
    ended.add_after_offline([&node, &impl](const std::shared_ptr<session::Session>& session) {
        for (auto& parked : impl.live_transfers->end_parked_receives(session->peer())) {
            parked.state = transfer::TransferState::of(transfer::TransferState::Kind::Waiting);
            node.emit_event(transfer::TransferUpdated{std::move(parked)});
        }
    });

    // What the features note of a session's event before the node broadcasts it.
    auto& filters = impl.event_filters;
    // The phone's notifications are recorded before they are announced: a desktop that fell behind rebuilds its
    // list from the record.
    filters.add([&impl](const session::SessionEvent& raised) {
        if (const auto* posted = std::get_if<event::NotificationPosted>(&raised)) {
            impl.notifications->phone_posted(posted->peer, posted->notification.key);
        } else if (const auto* removed = std::get_if<event::NotificationRemoved>(&raised)) {
            impl.notifications->phone_taken_back(removed->peer, removed->key);
        } else if (const auto* replaced = std::get_if<event::NotificationsReplaced>(&raised)) {
            impl.notifications->phone_replaced(replaced->peer, replaced->items);
        }
        return true;
    });

    // The blocks of the features' message families, each tried for its families before the sessions' own.
    using session::Family;
    using Served = std::expected<session::Served, RequestError>;
    auto& routes = impl.family_routes;
    routes.add({Family::Photos}, [&node, &impl](session::SessionHost& host, Family,
                                                std::shared_ptr<session::Session> session,
                                                const protocol::Message& message) -> asio::awaitable<Served> {
        if (std::string_view(message.t) == "photos.changed") {
            // A library owner's notice: the desktop hears of it when it shows photos and the phone's are on.
            if (auto read = photos::decode_changed_notice(message); !read)
                co_return std::unexpected(std::move(read.error()));
            if (host.has_capability("photos.show") && impl.peers->toggle_on(session->peer(), "photos")) {
                node.emit_event(photos::PhotosChanged{session->peer()});
            }
            co_return session::Served::Handled;
        }
        if (std::string_view(message.t) == "photos.new") {
            // Kept only when this PC shows photos, the phone's are on and the announcement holds a valid id, a
            // file name and a preview of at most 96 KiB; anything else is dropped without a word.
            auto photo = photos::decode_new_photo(message, session->peer());
            if (!photo) co_return std::unexpected(std::move(photo.error()));
            if (host.has_capability("photos.show") && photos::is_valid_new_photo(*photo) &&
                impl.peers->toggle_on(session->peer(), "photos")) {
                node.emit_event(photos::PhotoAdded{std::move(*photo)});
            }
            co_return session::Served::Handled;
        }
        auto photos = serve_photo_request(node.shared_from_this(), *impl.records, session, message);
        co_return co_await std::move(photos);
    });
    routes.add({Family::Storage}, [&node, &impl](session::SessionHost&, Family,
                                                 std::shared_ptr<session::Session> session,
                                                 const protocol::Message& message) -> asio::awaitable<Served> {
        // The requests on this device's shared folders; reads and writes come on streams of their own.
        auto storage = storage::serve_request(node.shared_from_this(), *impl.records, session, message);
        co_return co_await std::move(storage);
    });
    routes.add({Family::Media}, [&node, &impl](session::SessionHost&, Family, std::shared_ptr<session::Session> session,
                                               const protocol::Message& message) -> asio::awaitable<Served> {
        auto media = media::serve_on_node(node.shared_from_this(), *impl.records, session, message);
        co_return co_await std::move(media);
    });
    routes.add({Family::Deck, Family::Actions},
               [&node, &impl](session::SessionHost&, Family family, std::shared_ptr<session::Session> session,
                              const protocol::Message& message) -> asio::awaitable<Served> {
                   auto deck = serve_deck_family(node.shared_from_this(), *impl.records, family, session, message);
                   co_return co_await std::move(deck);
               });
    routes.add({Family::Mirror}, [&node, &impl](session::SessionHost& host, Family,
                                                std::shared_ptr<session::Session> session,
                                                const protocol::Message& message) -> asio::awaitable<Served> {
        if (std::string_view(message.t) == "mirror.stop" &&
            session::served(host.features().screen).shares_own_screen()) {
            // The phone stopped sharing that session of its screen: this PC's streams of it end, and so does its
            // window here. A malformed body is answered by the sessions' own block.
            if (const auto which = mirror::session_of(message)) {
                const auto peer = session->peer();
                impl.stream_registry->end_mirror_streams(peer, *which);
                node.emit_event(event::MirrorSession{peer, *which, false});
            }
        }
        co_return session::Served::NotHandled;
    });
    // The phone's requests of this device's photo library, once the node's block above let them by.
    routes.add({Family::Photos}, [](session::SessionHost& host, Family, std::shared_ptr<session::Session> session,
                                    const protocol::Message& message) -> asio::awaitable<Served> {
        auto serving = photos::serve_request(host, std::move(session), message);
        co_return co_await std::move(serving);
    });
}

}  // namespace vellumtide::core::node
