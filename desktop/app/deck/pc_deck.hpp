#pragma once
// The deck feature as the part that does a phone's deck taps, power requests and links on this PC.

#include "vellumtide/core/deck/deck_actions.hpp"

#include <memory>

namespace vellumtide::desktop::deck {

class DeckStore;

class PcDeck final : public core::session::DeckPcActions {
public:
    /// Phones' tile presses run on `deck` (none: "deck not initialized").
    explicit PcDeck(std::shared_ptr<DeckStore> deck);

    /// Locks the session ("loginctl lock-session") or suspends the PC ("systemctl suspend").
    [[nodiscard]] std::expected<void, std::string> lock_or_sleep(core::session::PowerAction action) override;
    /// Opens the link with the desktop's opener ("xdg-open"), checked again here.
    [[nodiscard]] std::expected<void, std::string> open_link(const protocol::DeviceId& peer, std::string url) override;
    /// Runs the tile of the user's own deck file that has this id; the phone's copy of the layout only names it.
    [[nodiscard]] std::expected<void, std::string> run_deck_tile(const protocol::DeviceId& peer,
                                                               std::string tile, std::string kind) override;

private:
    std::shared_ptr<DeckStore> m_deck;
};

}  // namespace vellumtide::desktop::deck
