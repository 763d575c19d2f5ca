/*
 * Ties a command palette row to an action that only sets `outcome.doctor`; the checks themselves
 * are not started here.
 */
#pragma once
// What the shells offer of this feature. The connection doctor's checks.

#include "offers/registry.hpp"
#include "palette/catalogue.hpp"
#include "palette/palette_run.hpp"

namespace vellumtide::desktop::doctor {

// Only the two texts passed through `c.tr` are translated here; the others go in as written.
[[nodiscard]] inline command_palette::PaletteEntry palette_row(const command_palette::RowContext& c) {
    return {{}, c.tr("Connection Doctor"), c.tr("Diagnose and fix firewall, discovery, or network issues"),
            "Actions", "bolt", {}, {}, "connection doctor diagnose troubleshoot firewall network fix repair", 68};
}

// `make` holds a function pointer, so the row's texts are translated when it is called, not here.
[[nodiscard]] inline offers::FeatureOffers offers() {
    return {
        .feature = "doctor",
        .palette = {{"action:doctor", [](const palette::PaletteRun& run) { run.outcome.doctor = true; },
                     {.place = command_palette::RowPlace::Pc, .order = 40, .make = &palette_row}}},
    };
}

}  // namespace vellumtide::desktop::doctor
