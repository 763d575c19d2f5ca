#pragma once
// The "photos." requests a paired peer sends: a browsing peer's listing, album, thumbnail and delete requests,
// answered from this device's photo library (its platform object, when that keeps one), and the reading of a
// library owner's notice that its photos changed. Which side works depends on what this device offers.

#include "session/internal.hpp"

#include "vellumtide/core/photos/new_photo.hpp"
#include "vellumtide/core/photos/records.hpp"
#include "vellumtide/core/photos/wire.hpp"
#include "vellumtide/core/session/features.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace vellumtide::core::photos {

/// "photos.changed": a body absent or a map with text keys (its values are not read).
[[nodiscard]] std::expected<void, RequestError> decode_changed_notice(const protocol::Message& message);

/// "photos.new" of `peer`, its failure as the protocol error of a malformed message.
[[nodiscard]] std::expected<NewPhoto, RequestError> decode_new_photo(const protocol::Message& message,
                                                                    const protocol::DeviceId& peer);

/// Serves the requests of the family; not handled for "photos.get" (the file transfer's), the notices (the
/// node's, which emits their events) and other types.
[[nodiscard]] boost::asio::awaitable<std::expected<session::Served, RequestError>> serve_request(
    session::SessionHost& host, std::shared_ptr<session::Session> session, const protocol::Message& message);

}  // namespace vellumtide::core::photos
