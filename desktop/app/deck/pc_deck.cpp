#include "deck/pc_deck.hpp"

#include "deck/deck_store.hpp"
#include "deck/tile_runner.hpp"
#include "base/pc_action_error.hpp"
#include "vellumtide/core/clipboard/handoff.hpp"

#include <utility>
#include <vector>

namespace vellumtide::desktop::deck {

namespace {

/// A tile's failure with its kind kept: a tile gone or changed since the press is told apart from one that ran
/// and failed.
PcActionResult<void> of_tile(deck::TileResult<void> done) {
    if (done) return {};
    auto& error = done.error();
    switch (error.kind) {
        case deck::TileError::Kind::Unavailable:
            return std::unexpected(PcActionError::unavailable(std::move(error.message)));
        case deck::TileError::Kind::NotFound:
        case deck::TileError::Kind::Changed: return std::unexpected(PcActionError::gone(std::move(error.message)));
        case deck::TileError::Kind::Refused: return std::unexpected(PcActionError::refused(std::move(error.message)));
        case deck::TileError::Kind::Failed: break;
    }
    return std::unexpected(PcActionError::failed(std::move(error.message)));
}

}  // namespace

PcDeck::PcDeck(std::shared_ptr<DeckStore> deck) : m_deck(std::move(deck)) {}

std::expected<void, std::string> PcDeck::lock_or_sleep(core::session::PowerAction action) {
    return on_wire(of_tile(run_tool(action == core::session::PowerAction::Lock
                                              ? std::vector<std::string>{"loginctl", "lock-session"}
                                              : std::vector<std::string>{"systemctl", "suspend"})));
}

std::expected<void, std::string> PcDeck::open_link(const protocol::DeviceId& peer, std::string url) {
    (void)peer;
    // A map link opens as a web map search: not every desktop has a handler for "geo:".
    auto target = core::handoff::geo_to_web_map(url).value_or(std::move(url));
    return on_wire(of_tile(run_action(core::deck::OpenUrl{std::move(target)}, {})));
}

std::expected<void, std::string> PcDeck::run_deck_tile(const protocol::DeviceId& peer, std::string tile,
                                                                std::string kind) {
    (void)peer;
    if (!m_deck) return on_wire(std::unexpected(PcActionError::unavailable("deck not initialized")));
    return on_wire(of_tile(m_deck->run_tile(tile, kind)));
}

}  // namespace vellumtide::desktop::deck
