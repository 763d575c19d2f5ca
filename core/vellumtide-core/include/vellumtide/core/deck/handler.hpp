#pragma once
// How a session asks this feature what a newly connected phone is told of this device's deck. The default tells
// nothing, as on a device without a deck.

#include "vellumtide/protocol/message.hpp"

#include <optional>

namespace vellumtide::core::deck {

/// What a newly connected phone is told of this device's deck.
class DeckHandler {
public:
    virtual ~DeckHandler() = default;
    /// The "deck.layout" message of the current layout; none when it cannot be built.
    [[nodiscard]] virtual std::optional<protocol::Message> deck_layout_message() { return std::nullopt; }
    /// The "deck.state" message of the PC audio state; none when it cannot be built.
    [[nodiscard]] virtual std::optional<protocol::Message> pc_audio_state_message() { return std::nullopt; }
};

}  // namespace vellumtide::core::deck
