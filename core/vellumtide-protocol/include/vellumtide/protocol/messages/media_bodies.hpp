#pragma once
// The bodies of the media messages a peer sends about its players and to this device's: "media.state" (its
// whole list of players) and "media.command" (one action on one of this device's players).

#include "vellumtide/protocol/cbor.hpp"
#include "vellumtide/protocol/messages/media_checks.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vellumtide::protocol {

/// The body of "media.command".
struct MediaCommand {
    std::string player;
    std::string action;
    std::optional<std::uint64_t> position;  // milliseconds
    bool operator==(const MediaCommand&) const = default;
};

namespace messages {

/// The `players` of a "media.state" body as sent, not cleaned yet; the key is required.
[[nodiscard]] std::expected<std::vector<MediaSession>, cbor::Error> decode_media_state(std::span<const std::uint8_t> body);
[[nodiscard]] std::expected<MediaCommand, cbor::Error> decode_media_command(std::span<const std::uint8_t> body);
/// {player, action, position only when given}.
[[nodiscard]] std::vector<std::uint8_t> encode_body(const MediaCommand& command);

}  // namespace messages
}  // namespace vellumtide::protocol
