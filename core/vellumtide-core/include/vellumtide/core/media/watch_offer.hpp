#pragma once
// Offering a phone what this PC plays: "media.watch" with the player, its title and, for a local file, the
// file the phone may then read over a media file stream while the offer is in use.

#include "vellumtide/core/request_error.hpp"
#include "vellumtide/protocol/device_id.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vellumtide::core::node {
class Node;
}

namespace vellumtide::core::media {

struct WatchOffer {
    protocol::DeviceId device;
    std::string player;
    std::optional<std::string> title;
    /// The local file playing, when there is one; `position_ms` is used only with it.
    std::optional<std::filesystem::path> file;
    std::uint64_t position_ms = 0;
};

/// Offers `offer` to the phone; success once the phone has put the offer before its user. Failures:
/// `Internal` for a file that cannot be read ("not a player to offer" for an empty one or an offer the checks
/// refuse), `Unsupported` when this PC serves no media streams or the phone shows no offers, `Denied` with its
/// "media" toggle off, `Offline`, `TimedOut`, or what the phone answered. The phone's file entry is withdrawn
/// when the offer fails.
[[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> offer_watch(std::shared_ptr<node::Node> node,
                                                                                   WatchOffer offer);

}  // namespace vellumtide::core::media
