#pragma once
// The "photos." requests a paired peer sends: a browsing peer's listing, album, thumbnail and delete requests,
// answered from this device's photo library (its platform object, when that keeps one), and the reading of a
// library owner's notice that its photos changed. Which side works depends on what this device offers.

#include "session/internal.hpp"

#include "vellumtide/core/photos/records.hpp"
#include "vellumtide/core/session/features.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace vellumtide::core::photos {

/// A "photos.list" body: every key optional, others ignored.
struct ListRequest {
    std::optional<std::string> album;
    std::optional<std::int64_t> before;
    std::optional<std::string> before_id;
    std::uint32_t limit = 0;
    bool operator==(const ListRequest&) const = default;
};

/// "photos.list": the body's text; a key twice or a value of the wrong kind fails.
[[nodiscard]] std::expected<ListRequest, std::string> decode_list_request(const protocol::Message& message);
/// `ids` of "photos.thumbs", "photos.delete" and "photos.get"; absent is none.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> decode_ids(const protocol::Message& message);

/// The replies, each cut to one frame from its end (the newest entries stay); "the newest item is too large to
/// send" when not even the first fits.
[[nodiscard]] std::expected<protocol::Message, std::string> items_message(std::vector<PhotoItem> items);
[[nodiscard]] std::expected<protocol::Message, std::string> albums_message(std::vector<PhotoAlbum> albums);
[[nodiscard]] std::expected<protocol::Message, std::string> thumbs_message(std::vector<PhotoThumb> thumbs);

/// What the library owner gave, made fit to send: entries with invalid ids go, names lose folders and control
/// characters, albums lose blank names and invalid covers, thumbnails outside 1..98,304 bytes go.
[[nodiscard]] std::vector<PhotoItem> sanitize_items(std::vector<PhotoItem> items);
[[nodiscard]] std::vector<PhotoAlbum> sanitize_albums(std::vector<PhotoAlbum> albums);
[[nodiscard]] std::vector<PhotoThumb> sanitize_thumbs(std::vector<PhotoThumb> thumbs);

/// "photos.changed": a body absent or a map with text keys (its values are not read).
[[nodiscard]] std::expected<void, RequestError> decode_changed_notice(const protocol::Message& message);

/// Serves the requests of the family; not handled for "photos.get" (the file transfer's), the notices (the
/// node's, which emits their events) and other types.
[[nodiscard]] boost::asio::awaitable<std::expected<session::Served, RequestError>> serve_request(
    session::SessionHost& host, std::shared_ptr<session::Session> session, const protocol::Message& message);

}  // namespace vellumtide::core::photos
