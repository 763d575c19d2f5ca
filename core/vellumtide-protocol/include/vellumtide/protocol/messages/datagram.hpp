#pragma once
// Remote-input datagrams: the tag and size checks of the wire layer, then the event itself.

#include <cstdint>
#include <expected>
#include <span>

#include "vellumtide/protocol/messages/input.hpp"
#include "vellumtide/protocol/protocol_error.hpp"

namespace vellumtide::protocol::datagram {

/// The remote-input event one received datagram carries. Only move, scroll and laser events may
/// come this way; the rest travel as requests. `MalformedMessage` "unknown datagram channel tag",
/// `FrameTooLarge` with the payload length, `MalformedMessage` with the reader's diagnostic, or
/// `MalformedMessage` "invalid remote input datagram" for an event not allowed here or out of range.
[[nodiscard]] std::expected<RemoteInput, ProtocolError> decode_input(std::span<const std::uint8_t> datagram);

}  // namespace vellumtide::protocol::datagram
