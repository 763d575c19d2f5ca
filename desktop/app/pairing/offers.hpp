#pragma once
// What the shells offer of this feature. Pairing another phone.

#include "offers/registry.hpp"
#include "palette/palette_run.hpp"

namespace vellumtide::desktop::pairing {

[[nodiscard]] inline offers::FeatureOffers offers() {
    return {
        .feature = "pairing",
        .palette = {{"action:pair", [](const palette::PaletteRun& run) { run.go(QStringLiteral("home")); }}},
    };
}

}  // namespace vellumtide::desktop::pairing
