#pragma once
// The node event of the decks paired devices announce; the node carries it in a `FeatureEvent` (node/events.hpp).

#include "vellumtide/core/deck/deck.hpp"
#include "vellumtide/protocol/device_id.hpp"

#include <cstdint>

namespace vellumtide::core::deck {

/// A paired device's own deck, cleaned, as it announced it; kept by the node until its session ends.
struct PeerDeckLayout {
    static constexpr std::uint8_t tag = 31;
    DeckLayout layout;
    protocol::DeviceId peer;
    bool operator==(const PeerDeckLayout&) const = default;
};

}  // namespace vellumtide::core::deck
