#pragma once
// What the shells offer of this feature. The deck's tiles, run on this PC by automation rules too.

#include "automations/automations.hpp"
#include "offers/registry.hpp"

namespace vellumtide::desktop::deck {

[[nodiscard]] inline offers::FeatureOffers offers() {
    return {
        .feature = "deckTiles",
        .rows = {{"deckTiles"}},
        .automations =
            {
                {"deck_tile", [](automations::Actions& a, std::string_view tile) { return a.deck_tile(tile); }},
            },
    };
}

}  // namespace vellumtide::desktop::deck
