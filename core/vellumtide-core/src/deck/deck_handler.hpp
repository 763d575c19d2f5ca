#pragma once
// The node's deck handler for its sessions: the "deck.layout" and "deck.state" messages a connecting phone is
// given, from the layout and PC audio state this PC shares (deck_share.hpp).

#include "vellumtide/core/deck/handler.hpp"

namespace vellumtide::core::deck {

class DeckShare;

class NodeDeckHandler final : public DeckHandler {
public:
    /// `share` outlives the handler.
    explicit NodeDeckHandler(const DeckShare& share) : m_share(share) {}

    [[nodiscard]] std::optional<protocol::Message> deck_layout_message() override;
    [[nodiscard]] std::optional<protocol::Message> pc_audio_state_message() override;

private:
    const DeckShare& m_share;
};

}  // namespace vellumtide::core::deck
