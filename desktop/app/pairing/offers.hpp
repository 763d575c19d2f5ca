/*
 * Offers pairing to the palette as the single command "action:pair", which goes to the "home" page
 * when run and has its row made by `palette_row` in the language of the context it is given.
 */
#pragma once
// What the shells offer of this feature. Pairing another phone.

#include "offers/registry.hpp"
#include "palette/catalogue.hpp"
#include "palette/palette_run.hpp"

namespace vellumtide::desktop::pairing {

[[nodiscard]] inline command_palette::PaletteEntry palette_row(const command_palette::RowContext& c) {
    return {{}, c.tr("Pair a new phone"), c.tr("Show QR code and pairing code to link another phone"), "Actions",
            "plus", {}, {}, "pair new phone add device qr code link connect", 64};
}

// Both handlers are stored as plain function pointers, so the lambda can't capture anything.
[[nodiscard]] inline offers::FeatureOffers offers() {
    return {
        .feature = "pairing",
        .palette = {{"action:pair", [](const palette::PaletteRun& run) { run.go(QStringLiteral("home")); },
                     {.place = command_palette::RowPlace::Pc, .order = 50, .make = &palette_row}}},
    };
}

}  // namespace vellumtide::desktop::pairing
