// This device's notifications sent to a phone in one "notify.snapshot": on a resync, a toggle turned on, or a
// phone's connection.

#include "notifications/snapshot.hpp"

#include "vellumtide/core/notifications/notification_service.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/node/peer_directory.hpp"
#include "vellumtide/core/requests/broadcasts.hpp"
#include "vellumtide/core/requests/node_reads.hpp"
#include "vellumtide/core/requests/phone_request.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/core/notifications/notification_snapshot.hpp"
#include "vellumtide/protocol/messages/body_writer.hpp"
#include "vellumtide/protocol/messages/encode.hpp"

namespace vellumtide::core::requests {

namespace asio = boost::asio;
namespace cbor = protocol::cbor;
using protocol::Message;
using SessionPtr = std::shared_ptr<session::Session>;

namespace {

/// The notification service's record of this PC's notifications once the desktop forwarded one; before that, the
/// sharing service's.
std::optional<Message> snapshot_message(node::Node& node, const FeatureRecords& records, const SessionPtr& session) {
    const auto peer = session->peer();
    const auto services = records.services->get();
    const auto& shared = services.shared;
    const bool own = services.notifications->forwarding_used();
    // The sharing state matters only until the desktop has forwarded something; the phone's own
    // acceptance matters in both cases. Returning nothing means that no message is sent at all.
    if ((!own && !shared->notifications_shared()) || !peer_accepts_notifications(node, peer)) {
        return std::nullopt;
    }
    auto stored = store_of(node).peer_toggle(peer, "notifications");
    // Only a stored false counts as off. A toggle that was never stored, or one that could not be
    // read, leaves notifications on.
    const bool stored_off = stored && *stored && !**stored;
    std::vector<protocol::Notification> items;
    if (!stored_off) {
        // The service's snapshot also marks the icons it includes as sent to this session, so it
        // should be taken only for a message that will go out. With the toggle off the list stays
        // empty, and the message is sent with no items.
        items = own ? services.notifications->snapshot(session) : shared->current_notifications();
    }
    cbor::MapBuilder map;
    // The array is opened with its length, so exactly that many bodies have to follow.
    auto& list = map.entry("items").array(items.size());
    for (const auto& item : items) {
        list.raw(protocol::notify::pc_notification_body(item));
    }
    return notice("notify.snapshot", map.finish());
}

}  // namespace

// The node, records and session are taken by value and so live in the coroutine's frame across the
// send. The result of the send is discarded, so the caller learns nothing of a failure.
asio::awaitable<void> send_notification_snapshot(std::shared_ptr<node::Node> node, FeatureRecords records,
                                                 SessionPtr session) {
    if (auto snapshot = snapshot_message(*node, records, session)) {
        auto sending = send_among_many(std::move(session), std::move(*snapshot));
        (void)co_await std::move(sending);
    }
}

}  // namespace vellumtide::core::requests

namespace vellumtide::core::notifications {

// Builds the same message but sends it through the visit. `records` and `visit` are references and
// must outlive the coroutine.
boost::asio::awaitable<void> resync_snapshot(std::shared_ptr<node::Node> node, const requests::FeatureRecords& records,
                                             requests::ResyncVisit& visit) {
    if (auto snapshot = requests::snapshot_message(*node, records, visit.session)) {
        auto sending = visit.send(std::move(*snapshot));
        co_await std::move(sending);
    }
}

}  // namespace vellumtide::core::notifications
