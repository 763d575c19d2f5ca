/*
 * Asks a paired device about its photos and turns each reply into typed results or a RequestError.
 * The listing and delete calls take one path: find the live session, check the "photos" toggle,
 * build a CBOR body, exchange messages and decode the reply. The first step that fails ends the
 * call with its error. Asking for a transfer starts from a session the caller already has, and
 * after the reply it also marks the transfer in the shared records, so that the timeline treats it
 * as a photo or leaves it out.
 */
#include "vellumtide/core/photos/photo_requests.hpp"

#include "vellumtide/core/photos/wire.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/core/node/peer_directory.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/core/requests/phone_request.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "vellumtide/encoding/utf8.hpp"
#include "vellumtide/protocol/messages/body_writer.hpp"

#include <algorithm>

namespace vellumtide::core::requests {

namespace asio = boost::asio;
namespace cbor = protocol::cbor;
namespace utf8 = platform::encoding::utf8;
using protocol::DeviceId;
using protocol::Message;

namespace {

using photos::valid_ids;

// Opens the array with its final length, so exactly that many texts must follow. The IDs are not
// checked here; callers pass what valid_ids kept.
void put_ids(cbor::MapBuilder& map, const std::vector<std::string>& ids) {
    auto& list = map.entry("ids").array(ids.size());
    for (const auto& id : ids) {
        list.text(id);
    }
}

}  // namespace

asio::awaitable<std::expected<std::vector<PhotoItem>, RequestError>> photo_items(std::shared_ptr<node::Node> node,
                                                                                DeviceId device,
                                                                                std::optional<std::string> album,
                                                                                std::optional<PhotoCursor> cursor,
                                                                                std::uint32_t limit) {
    // The session comes before the toggle, so a device without a live session gets that error even
    // when its photos are off.
    auto live = paired_session(*node, device);
    if (!live) {
        co_return std::unexpected(std::move(live.error()));
    }
    if (!peer_directory(*node).toggle_on(device, "photos")) {
        co_return std::unexpected(RequestError::denied());
    }
    cbor::MapBuilder map;
    if (album) {
        // An album of nothing but blanks is left out of the body, which asks for photos without
        // naming an album.
        if (const auto trimmed = utf8::trim(*album); !trimmed.empty()) {
            cbor::put_text(map, "album", trimmed);
        }
    }
    // The two halves of the cursor travel together: serve_listing ignores a "before_id" that comes
    // without a "before".
    if (cursor) {
        map.entry("before").integer(cursor->before);
        cbor::put_text(map, "before_id", cursor->before_id);
    }
    // A limit of 0 becomes 1 and one above max_photo_page becomes max_photo_page, so the page can
    // be smaller than the caller asked for. The serving side clamps again.
    map.entry("limit").uint(std::clamp<std::uint32_t>(limit, 1, max_photo_page));
    Message message = notice("photos.list", map.finish());
    auto exchange = request_on(*live, std::move(message));
    auto reply = expect_reply(co_await std::move(exchange), "photos.items");
    if (!reply) {
        co_return std::unexpected(std::move(reply.error()));
    }
    // A reply of the right type can still have a body that doesn't decode; that becomes a
    // malformed reply error carrying the decoder's reason.
    auto items = photos::read_items(reply->b);
    if (!items) {
        co_return std::unexpected(malformed_reply("photos.items", items.error()));
    }
    co_return std::move(*items);
}

asio::awaitable<std::expected<std::vector<PhotoThumb>, RequestError>> photo_thumbnails(std::shared_ptr<node::Node> node,
                                                                                      DeviceId device,
                                                                                      std::vector<std::string> ids) {
    auto live = paired_session(*node, device);
    if (!live) {
        co_return std::unexpected(std::move(live.error()));
    }
    if (!peer_directory(*node).toggle_on(device, "photos")) {
        co_return std::unexpected(RequestError::denied());
    }
    // Invalid IDs and those beyond max_thumbnail_ids are dropped without an error, so the result
    // can hold fewer thumbnails than IDs given.
    const auto kept = valid_ids(std::move(ids), max_thumbnail_ids);
    // With nothing left to ask for, the answer is an empty list and no message is sent. The
    // session and toggle errors above still take precedence.
    if (kept.empty()) {
        co_return std::vector<PhotoThumb>{};
    }
    cbor::MapBuilder map;
    put_ids(map, kept);
    Message message = notice("photos.thumbs", map.finish());
    auto exchange = request_on(*live, std::move(message));
    auto reply = expect_reply(co_await std::move(exchange), "photos.thumbs.list");
    if (!reply) {
        co_return std::unexpected(std::move(reply.error()));
    }
    auto thumbs = photos::read_thumbs(reply->b);
    if (!thumbs) {
        co_return std::unexpected(malformed_reply("photos.thumbs.list", thumbs.error()));
    }
    co_return std::move(*thumbs);
}

asio::awaitable<std::expected<std::vector<PhotoAlbum>, RequestError>> photo_albums(std::shared_ptr<node::Node> node,
                                                                                 DeviceId device) {
    auto live = paired_session(*node, device);
    if (!live) co_return std::unexpected(std::move(live.error()));
    if (!peer_directory(*node).toggle_on(device, "photos")) co_return std::unexpected(RequestError::denied());
    // The request has no parameters, so the map is finished without entries.
    cbor::MapBuilder map;
    Message message = notice("photos.albums", map.finish());
    auto exchange = request_on(*live, std::move(message));
    auto reply = expect_reply(co_await std::move(exchange), "photos.albums.list");
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    auto albums = photos::read_albums(reply->b);
    if (!albums) co_return std::unexpected(malformed_reply("photos.albums.list", albums.error()));
    co_return std::move(*albums);
}

asio::awaitable<std::expected<std::uint32_t, RequestError>> delete_photos(std::shared_ptr<node::Node> node,
                                                                          DeviceId device,
                                                                          std::vector<std::string> ids) {
    auto live = paired_session(*node, device);
    if (!live) co_return std::unexpected(std::move(live.error()));
    if (!peer_directory(*node).toggle_on(device, "photos")) co_return std::unexpected(RequestError::denied());
    // IDs past max_delete_ids are cut off, not sent in a second message; a caller with more has to
    // ask again.
    const auto kept = valid_ids(std::move(ids), photos::max_delete_ids);
    if (kept.empty()) co_return 0U;
    cbor::MapBuilder map;
    put_ids(map, kept);
    Message message = notice("photos.delete", map.finish());
    auto exchange = request_on(*live, std::move(message));
    auto reply = expect_reply(co_await std::move(exchange), "photos.deleted");
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    auto count = photos::read_deleted(reply->b);
    if (!count) co_return std::unexpected(malformed_reply("photos.deleted", count.error()));
    // This is the number the other device reports, not the number of IDs sent; the two can differ.
    co_return *count;
}

asio::awaitable<std::expected<std::string, RequestError>> request_photo_transfer(
    std::shared_ptr<node::Node> node, FeatureRecords records, std::shared_ptr<session::Session> session,
    std::vector<std::string> ids, bool hidden) {
    // Taken now because the session is moved into the exchange below, while the device is still
    // needed to mark the transfer afterwards.
    const auto device = session->peer();
    // Refuses only when the store was read, holds a value and that value is off. A failed read or
    // a toggle never stored lets the request go on.
    if (auto stored = store_of(*node).peer_toggle(device, "photos"); stored && *stored && !**stored) {
        co_return std::unexpected(RequestError::denied());
    }
    const auto kept = valid_ids(std::move(ids), max_photo_request_ids);
    // Unlike the thumbnail and delete calls, an empty list is an error here: without a request
    // there is no transfer ID to return.
    if (kept.empty()) {
        co_return std::unexpected(RequestError::protocol("no photo IDs requested"));
    }
    cbor::MapBuilder map;
    // One ID is sent in both forms: "a1" gives "id" as "a1" and "ids" as a list holding "a1". Two
    // or more IDs are sent in "ids" alone.
    if (kept.size() == 1) {
        cbor::put_text(map, "id", kept.front());
    }
    put_ids(map, kept);
    Message message = notice("photos.get", map.finish());
    auto exchange = request_on(std::move(session), std::move(message));
    auto reply = expect_reply(co_await std::move(exchange), "photos.sending");
    if (!reply) {
        co_return std::unexpected(std::move(reply.error()));
    }
    auto transfer = photos::read_sending(reply->b);
    if (!transfer) co_return std::unexpected(malformed_reply("photos.sending", transfer.error()));
    // The phone may have sent, and even finished, the transfer before this reply was read: what was recorded
    // of it is put right here, what is still to come is recorded the right way.
    const auto transfers = records.services->get().transfers;
    // Exactly one of the two marks is set, keyed by device and transfer ID. This comes after the
    // reply because the ID is first known from it.
    if (hidden) {
        transfers->hide_from_timeline(device, *transfer);
    } else {
        transfers->mark_as_photo(device, *transfer);
    }
    co_return std::move(*transfer);
}

// The variant whose transfer is marked as a photo instead of being hidden from the timeline.
asio::awaitable<std::expected<std::string, RequestError>> send_photos(std::shared_ptr<node::Node> node,
                                                                      FeatureRecords records,
                                                                      std::shared_ptr<session::Session> session,
                                                                      std::vector<std::string> ids) {
    auto asking = request_photo_transfer(std::move(node), std::move(records), std::move(session), std::move(ids),
                                         false);
    co_return co_await std::move(asking);
}

// Finds the session for a single photo and leaves the toggle and ID checks to
// request_photo_transfer. An invalid ID therefore fails there with "no photo IDs requested".
asio::awaitable<std::expected<std::string, RequestError>> request_photos(std::shared_ptr<node::Node> node,
                                                                         FeatureRecords records, DeviceId device,
                                                                         std::string id) {
    auto live = paired_session(*node, device);
    if (!live) {
        co_return std::unexpected(std::move(live.error()));
    }
    auto sending =
        send_photos(std::move(node), std::move(records), std::move(*live), std::vector<std::string>{std::move(id)});
    co_return co_await std::move(sending);
}

}  // namespace vellumtide::core::requests
