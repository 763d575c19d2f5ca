#pragma once
// Browsing a paired phone's photo library: a page of its photos, thumbnails of some, and one photo sent to the
// PC as a file transfer.

#include "vellumtide/core/photos/records.hpp"
#include "vellumtide/core/request_error.hpp"
#include "vellumtide/core/requests/records.hpp"
#include "vellumtide/protocol/device_id.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::core::session {
class Session;
}

namespace vellumtide::core::node {
class Node;
}

namespace vellumtide::core::requests {

using photos::is_photo_id;
using photos::max_photo_page;
using photos::max_photo_request_ids;
using photos::max_thumbnail_ids;
using photos::PhotoAlbum;
using photos::PhotoCursor;
using photos::PhotoItem;
using photos::PhotoThumb;

/// "photos.list" {album, before, before_id, limit held to 1..200}, answered "photos.items". `NotPaired`,
/// `Offline`, `Denied` ("photos" off), the reply's failure, or `Protocol` for a page that does not decode.
[[nodiscard]] boost::asio::awaitable<std::expected<std::vector<PhotoItem>, RequestError>> photo_items(
    std::shared_ptr<node::Node> node, protocol::DeviceId device, std::optional<std::string> album,
    std::optional<PhotoCursor> cursor, std::uint32_t limit);

/// "photos.thumbs" {ids: the first 24 valid ids}, answered "photos.thumbs.list"; no valid id gives an empty list
/// without asking.
[[nodiscard]] boost::asio::awaitable<std::expected<std::vector<PhotoThumb>, RequestError>> photo_thumbnails(
    std::shared_ptr<node::Node> node, protocol::DeviceId device, std::vector<std::string> ids);

/// "photos.albums" {}, answered "photos.albums.list" {albums: [{id, name, count, cover (text or null)}]}; an
/// absent list is none. Failures as `photo_items`.
[[nodiscard]] boost::asio::awaitable<std::expected<std::vector<PhotoAlbum>, RequestError>> photo_albums(
    std::shared_ptr<node::Node> node, protocol::DeviceId device);

/// "photos.delete" {ids: the first 24 valid ids}, answered "photos.deleted" {count}: how many the phone deleted.
[[nodiscard]] boost::asio::awaitable<std::expected<std::uint32_t, RequestError>> delete_photos(
    std::shared_ptr<node::Node> node, protocol::DeviceId device, std::vector<std::string> ids);

/// One photo sent as a file transfer; the transfer's id.
[[nodiscard]] boost::asio::awaitable<std::expected<std::string, RequestError>> request_photos(
    std::shared_ptr<node::Node> node, FeatureRecords records, protocol::DeviceId device, std::string id);

/// "photos.get" {id when exactly one, ids: the first 200 valid ones} on the session, answered "photos.sending"
/// {transfer}; the transfer's id. `Denied` when the phone's "photos" is off, `Protocol` "no photo IDs requested"
/// when no id is valid (nothing sent then), else the reply's failure. The transfer shows as photos in the
/// timeline, or, `hidden`, not at all, whether it ended before the reply was read or ends later.
[[nodiscard]] boost::asio::awaitable<std::expected<std::string, RequestError>> request_photo_transfer(
    std::shared_ptr<node::Node> node, FeatureRecords records, std::shared_ptr<session::Session> session,
    std::vector<std::string> ids, bool hidden);

/// `request_photo_transfer` shown as photos.
[[nodiscard]] boost::asio::awaitable<std::expected<std::string, RequestError>> send_photos(
    std::shared_ptr<node::Node> node, FeatureRecords records, std::shared_ptr<session::Session> session,
    std::vector<std::string> ids);

}  // namespace vellumtide::core::requests
