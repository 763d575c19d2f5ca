/*
 * Decodes remote input that arrived as a datagram, first taking out the payload, then decoding the
 * event, and passing on only kinds that may be lost. Decoder errors are turned into ProtocolError
 * text.
 */
#include "vellumtide/protocol/messages/datagram.hpp"

#include <sstream>
#include <variant>

#include "vellumtide/protocol/messages/decode.hpp"
#include "vellumtide/protocol/video.hpp"

namespace vellumtide::protocol::datagram {

std::expected<RemoteInput, ProtocolError> decode_input(std::span<const std::uint8_t> datagram) {
    auto payload = input_payload(datagram);
    if (!payload) return std::unexpected(std::move(payload.error()));

    auto event = messages::decode_remote_input(*payload);
    if (!event) {
        std::ostringstream diagnostic;
        diagnostic << event.error();
        return std::unexpected(ProtocolError::malformed_message(diagnostic.str()));
    }
    // Button, text, key and slide events must not be lost, so they never come unreliably.
    const bool pointer_like = std::holds_alternative<RemoteInput::Move>(event->event) ||
                              std::holds_alternative<RemoteInput::Scroll>(event->event) ||
                              std::holds_alternative<RemoteInput::Laser>(event->event);
    // Decoding checks only the form, so is_valid runs here as well. A well-formed key press fails
    // just like an invalid move.
    if (!pointer_like || !event->is_valid()) {
        return std::unexpected(ProtocolError::malformed_message("invalid remote input datagram"));
    }
    return std::move(*event);
}

}  // namespace vellumtide::protocol::datagram
