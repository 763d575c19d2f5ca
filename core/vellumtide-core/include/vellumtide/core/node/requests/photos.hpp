#pragma once
// Browsing a paired phone's photo library: a page of its photos, thumbnails of some, and one photo sent to the
// PC as a file transfer.

#include "vellumtide/core/request_error.hpp"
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

namespace vellumtide::core::node::requests {

/// One photo or video as the phone lists it; the values are the phone's, passed on unchanged.
struct PhotoItem {
    std::string id;
    std::string name;
    std::int64_t date = 0;
    std::uint64_t size = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<std::string> album;
    std::optional<std::uint32_t> duration;
    bool operator==(const PhotoItem&) const = default;
};

struct PhotoThumb {
    std::string id;
    std::vector<std::uint8_t> data;
    bool operator==(const PhotoThumb&) const = default;
};

/// Where the next page starts: the last item of the page before.
struct PhotoCursor {
    std::int64_t before = 0;
    std::string before_id;
};

inline constexpr std::uint32_t max_photo_page = 200;
inline constexpr std::size_t max_thumbnail_ids = 24;
inline constexpr std::size_t max_photo_request_ids = 200;

/// 1 to 64 bytes, each printable ASCII other than the blank.
[[nodiscard]] bool is_photo_id(std::string_view id);

/// "photos.list" {album, before, before_id, limit held to 1..200}, answered "photos.items". `NotPaired`,
/// `Offline`, `Denied` ("photos" off), the reply's failure, or `Protocol` for a page that does not decode.
[[nodiscard]] boost::asio::awaitable<std::expected<std::vector<PhotoItem>, RequestError>> photo_items(
    std::shared_ptr<Node> node, protocol::DeviceId device, std::optional<std::string> album,
    std::optional<PhotoCursor> cursor, std::uint32_t limit);

/// "photos.thumbs" {ids: the first 24 valid ids}, answered "photos.thumbs.list"; no valid id gives an empty list
/// without asking.
[[nodiscard]] boost::asio::awaitable<std::expected<std::vector<PhotoThumb>, RequestError>> photo_thumbnails(
    std::shared_ptr<Node> node, protocol::DeviceId device, std::vector<std::string> ids);

/// One photo sent as a file transfer; the transfer's id.
[[nodiscard]] boost::asio::awaitable<std::expected<std::string, RequestError>> request_photos(
    std::shared_ptr<Node> node, protocol::DeviceId device, std::string id);

/// "photos.get" {id when exactly one, ids: the first 200 valid ones} on the session, answered "photos.sending"
/// {transfer}; the transfer shows as a photo in the timeline. `Protocol` "no photo IDs requested" when no id
/// is valid.
[[nodiscard]] boost::asio::awaitable<std::expected<std::string, RequestError>> send_photos(
    std::shared_ptr<Node> node, std::shared_ptr<session::Session> session, std::vector<std::string> ids);

}  // namespace vellumtide::core::node::requests
