#pragma once
// What the shells offer of this feature. Pairing another phone.

#include "palette/palette_run.hpp"
#include "shell/registry.hpp"

namespace vellumtide::desktop::pairing {

[[nodiscard]] inline shell::FeatureOffers offers() {
    return {
        .feature = "pairing",
        .palette = {{"action:pair", [](const palette::PaletteRun& run) { run.go(QStringLiteral("home")); }}},
    };
}

}  // namespace vellumtide::desktop::pairing
