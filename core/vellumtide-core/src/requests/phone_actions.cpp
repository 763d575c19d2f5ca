/*
 * Opens a link on a phone, either at once or through the stored send queue. open_link first rules
 * out requests that could not succeed later either: a bad link, an unpaired device or a phone
 * without the method. It then tries a direct request if a session is live and nothing is waiting,
 * and falls back to enqueue_send if the phone turns out to be away. Other errors go back to the
 * caller and leave nothing queued.
 */
#include "vellumtide/core/requests/phone_actions.hpp"

#include "requests/phone_sends.hpp"
#include "vellumtide/protocol/messages/text.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/core/node/peer_directory.hpp"
#include "vellumtide/core/session/host.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/core/requests/phone_request.hpp"
#include "vellumtide/core/requests/queries.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "vellumtide/core/store/send_queue.hpp"
#include "vellumtide/protocol/messages/body_writer.hpp"

#include <algorithm>
#include <chrono>

namespace vellumtide::core::requests {

namespace asio = boost::asio;
namespace cbor = protocol::cbor;
using protocol::DeviceId;
using protocol::Message;

std::int64_t unix_millis_now() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // Keeps the time from going negative when the system clock is set before 1970.
    return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// Picks out the errors that mean the phone was not reached, for which queueing makes sense. An
// error outside these three, such as a refusal, would probably come back on a later try.
bool is_away(const RequestError& error) {
    const auto kind = error.kind();
    return kind == RequestError::Kind::Offline || kind == RequestError::Kind::TimedOut ||
           kind == RequestError::Kind::Network;
}

bool has_pending(node::Node& node, const DeviceId& device) {
    auto pending = store_of(node).has_pending_sends(device);
    // A failed store read counts as nothing pending, so open_link may then still try the direct
    // way.
    return pending && *pending;
}

std::expected<void, RequestError> enqueue_send(node::Node& node, const DeviceId& device,
                                               const store::QueuePayload& payload) {
    // Payload kinds that must be sealed are refused when the store has no protector, before an id
    // is made or a row written, so they are not stored unsealed.
    if (store::is_sealed_kind(store::kind_of(payload)) && !store_of(node).protector()) {
        return std::unexpected(RequestError::internal("no key to seal a queued private send"));
    }
    auto id = store::new_send_id();
    if (!id) {
        return std::unexpected(std::move(id.error()));
    }
    auto queued = store_of(node).enqueue_send(*id, device, payload, std::nullopt, unix_millis_now());
    if (!queued) {
        return std::unexpected(std::move(queued.error()));
    }
    // The row must be in the store before the event and the wake-up, since both lead others to
    // look for it there.
    events_of(node).send(node::event::SendQueueChanged{});
    session_host(node).wake_send_queue(device);
    return {};
}

asio::awaitable<std::expected<void, RequestError>> open_link(std::shared_ptr<node::Node> node, FeatureRecords records,
                                                             DeviceId device, std::string url,
                                                             std::optional<std::string> title) {
    if (!protocol::messages::is_web_link(url)) {
        co_return std::unexpected(RequestError::internal("not a web or map link"));
    }
    auto record = store_of(*node).peer(device);
    if (!record) {
        co_return std::unexpected(std::move(record.error()));
    }
    // The outer test caught a failed read; this one catches a read that worked but found no such
    // peer.
    if (!*record) {
        co_return std::unexpected(RequestError::not_paired());
    }
    auto declares = peer_directory(*node).peer_declares_method(device, store::link_open_method);
    if (!declares) {
        co_return std::unexpected(std::move(declares.error()));
    }
    if (!*declares) {
        co_return std::unexpected(RequestError::unsupported());
    }
    // Behind sends already waiting, so it does not overtake them; and while the phone is away.
    if (!has_pending(*node, device) && peer_directory(*node).session(device)) {
        // The url and title are copied into the body and not moved, because the timeline entry or
        // the queue fallback below may still need them.
        cbor::MapBuilder map;
        cbor::put_text(map, "url", url);
        if (title) {
            cbor::put_text(map, "title", *title);
        }
        Message message{std::string(store::link_open_method)};
        message.b = map.finish();
        auto exchange = request(node, device, std::move(message));
        auto reply = expect_reply(co_await std::move(exchange), protocol::type_ok);
        if (reply) {
            auto preview = records.services->get().link_previews->preview(
                url, title ? std::optional<std::string_view>(*title) : std::nullopt);
            // A timeline that cannot be written does not undo what the phone did.
            (void)insert_timeline_entry(*node, timeline_entry(*node, store::TimelineKind::Link, device, false,
                                                              std::move(preview.title), std::move(preview.subtitle),
                                                              url, 0, 0, std::nullopt));
            co_return std::expected<void, RequestError>{};
        }
        // An away error falls through to the queue below. For example, a session that drops during
        // the request gives Offline, and the link is queued and not lost.
        if (!is_away(reply.error())) {
            co_return std::unexpected(std::move(reply.error()));
        }
    }
    // Reached when sends are already waiting, when no session is live, or when the direct request
    // found the phone away. The strings can be moved now, as nothing after this uses them. Success
    // here means queued, not opened.
    co_return enqueue_send(*node, device, store::LinkPayload{std::move(url), std::move(title)});
}

}  // namespace vellumtide::core::requests
