#pragma once
// The message envelope carried in one frame: type `t`, optional request id `id`, optional answered
// id `re` and optional body `b`, as a CBOR map; plus error replies and the reply check.

#include "vellumtide/protocol/error_code.hpp"
#include "vellumtide/protocol/protocol_error.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::protocol {

/// Message types every feature uses.
inline constexpr std::string_view type_ok = "ok";
inline constexpr std::string_view type_error = "error";

struct Message {
    /// The message type, e.g. "device.ring", "ok", "error".
    std::string t;
    /// Request id, on a request that expects a reply.
    std::optional<std::uint64_t> id;
    /// On a reply, the id of the request it answers.
    std::optional<std::uint64_t> re;
    /// The body: exactly one encoded CBOR item (tags included), written unchanged.
    std::optional<std::vector<std::uint8_t>> b;

    Message() = default;
    /// A message of type `type` without id, re or body.
    explicit Message(std::string type) : t(std::move(type)) {}

    /// The CBOR map with entries t, id, re, b in that order, absent ones left out; shortest heads.
    [[nodiscard]] std::vector<std::uint8_t> encode() const;
    /// The frame of `encode()`'s bytes (prefix then map) written into `buffer`, which is cleared first and keeps
    /// its capacity for the next message; returns a view into it. `FrameTooLarge` above `max_frame`.
    [[nodiscard]] std::expected<std::span<const std::uint8_t>, ProtocolError> encode_frame(
        std::vector<std::uint8_t>& buffer) const;
    /// Reads one frame body; keys in any order, null id/re/b as absent, unknown keys skipped,
    /// bytes after the map ignored. `MalformedMessage` with the reader's diagnostic otherwise.
    [[nodiscard]] static std::expected<Message, ProtocolError> decode(std::span<const std::uint8_t> bytes);

    /// Success when `t` is `expected`; for an "error" reply `PeerError` with its code and message
    /// (or `MalformedMessage` when its body does not read); else `UnexpectedType`.
    [[nodiscard]] std::expected<void, ProtocolError> expect_type(std::string_view expected) const;

    /// An "error" message with body {code, msg}; the caller sets `re` before sending.
    [[nodiscard]] static Message error(const ErrorCode& code, std::string_view message);
    [[nodiscard]] static Message error_from_string(const ErrorCode& code, std::string message);

    bool operator==(const Message&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Message& message);

/// A message whose body is borrowed: decoding one copies no body out of the frame, and encoding one writes
/// the body straight into the frame buffer. For large bodies on hot paths; `Message` owns its body.
struct MessageView {
    /// As `Message::t`.
    std::string t;
    std::optional<std::uint64_t> id;
    std::optional<std::uint64_t> re;
    /// The body's encoded CBOR item, in bytes held elsewhere.
    std::optional<std::span<const std::uint8_t>> b;

    /// As `Message::decode`, with the same checks and errors; `b` views `bytes` and lives as long as they do.
    [[nodiscard]] static std::expected<MessageView, ProtocolError> decode(std::span<const std::uint8_t> bytes);
    /// As `Message::encode_frame`: the same bytes as the message with this body.
    [[nodiscard]] std::expected<std::span<const std::uint8_t>, ProtocolError> encode_frame(
        std::vector<std::uint8_t>& buffer) const;
};

/// The body of every "error" message.
struct ErrorBody {
    ErrorCode code{ErrorCode::Kind::Internal};
    std::optional<std::string> msg;

    /// {"code": text, "msg": text}, "msg" left out when absent.
    [[nodiscard]] std::vector<std::uint8_t> encode() const;
    /// Reads an error body: a map with text keys; "code" required; a missing or null "msg" is empty.
    [[nodiscard]] static std::expected<ErrorBody, ProtocolError> decode(std::span<const std::uint8_t> bytes);

    bool operator==(const ErrorBody&) const = default;
};

/// The "error" message carrying `body`, without id or re.
[[nodiscard]] Message error_body(const ErrorBody& body);

}  // namespace vellumtide::protocol
