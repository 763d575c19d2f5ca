#pragma once
// The photo messages' bodies as both ends write and read them: the browsing side's requests as the library
// owner reads them, the owner's replies as it makes them fit to send, and those replies as the browsing side
// reads them back. Nothing here touches a session, so every reader can be driven by bytes alone.

#include "vellumtide/core/photos/new_photo.hpp"
#include "vellumtide/core/photos/records.hpp"
#include "vellumtide/protocol/cbor.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/message.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::core::photos {

/// A "photos.list" body: `limit` required, the others optional (null is absent), unknown keys ignored.
struct ListRequest {
    std::optional<std::string> album;
    std::optional<std::int64_t> before;
    std::optional<std::string> before_id;
    std::uint32_t limit = 0;
    bool operator==(const ListRequest&) const = default;
};

/// The album a "photos.list" names, trimmed of white space at both ends; none when nothing is left.
[[nodiscard]] std::optional<std::string> trimmed_album(std::string_view album);
/// "photos.list": the body's text; a key twice, a missing or null `limit` or a value of the wrong kind fails.
[[nodiscard]] std::expected<ListRequest, std::string> decode_list_request(const protocol::Message& message);
/// `ids` of "photos.thumbs", "photos.delete" and "photos.get"; absent is none.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> decode_ids(const protocol::Message& message);
/// A body that is absent or a map whose keys are texts ("photos.albums", "photos.changed"); its values are
/// skipped.
[[nodiscard]] std::expected<void, std::string> check_plain_map(const protocol::Message& message);
/// "photos.new" of `peer`: every key but "screenshot" (false when absent) required, others ignored; a key twice
/// or a value of the wrong kind fails. Whether it is kept is the caller's check (`is_valid_new_photo`).
[[nodiscard]] std::expected<NewPhoto, std::string> read_new_photo(const protocol::Message& message,
                                                                  const protocol::DeviceId& peer);

/// The replies, each cut to one frame from its end (the newest entries stay); "the newest item is too large to
/// send" when not even the first fits.
[[nodiscard]] std::expected<protocol::Message, std::string> items_message(std::vector<PhotoItem> items);
[[nodiscard]] std::expected<protocol::Message, std::string> albums_message(std::vector<PhotoAlbum> albums);
[[nodiscard]] std::expected<protocol::Message, std::string> thumbs_message(std::vector<PhotoThumb> thumbs);
/// The most bytes a listing reply takes encoded.
[[nodiscard]] std::size_t max_listing_bytes();

/// What the library owner gave, made fit to send: entries with invalid ids go, names lose folders and control
/// characters, albums lose blank names and invalid covers, thumbnails outside 1..98,304 bytes go.
[[nodiscard]] std::vector<PhotoItem> sanitize_items(std::vector<PhotoItem> items);
[[nodiscard]] std::vector<PhotoAlbum> sanitize_albums(std::vector<PhotoAlbum> albums);
[[nodiscard]] std::vector<PhotoThumb> sanitize_thumbs(std::vector<PhotoThumb> thumbs);

/// The replies as the browsing side reads them: the body's one list (absent is empty), each entry's required
/// keys present once and of their kind, unknown keys skipped. An empty album cover reads as none.
using ReplyError = protocol::cbor::Error;
[[nodiscard]] std::expected<std::vector<PhotoItem>, ReplyError> read_items(
    const std::optional<protocol::MessageBody>& body);
[[nodiscard]] std::expected<std::vector<PhotoAlbum>, ReplyError> read_albums(
    const std::optional<protocol::MessageBody>& body);
[[nodiscard]] std::expected<std::vector<PhotoThumb>, ReplyError> read_thumbs(
    const std::optional<protocol::MessageBody>& body);
/// "photos.deleted" {count}.
[[nodiscard]] std::expected<std::uint32_t, ReplyError> read_deleted(const std::optional<protocol::MessageBody>& body);
/// "photos.sending" {transfer}.
[[nodiscard]] std::expected<std::string, ReplyError> read_sending(const std::optional<protocol::MessageBody>& body);

}  // namespace vellumtide::core::photos
