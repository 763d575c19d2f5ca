#pragma once
// What the shells offer of this feature. The connection doctor's checks.

#include "offers/registry.hpp"
#include "palette/palette_run.hpp"

namespace vellumtide::desktop::doctor {

[[nodiscard]] inline offers::FeatureOffers offers() {
    return {
        .feature = "doctor",
        .palette = {{"action:doctor", [](const palette::PaletteRun& run) { run.outcome.doctor = true; }}},
    };
}

}  // namespace vellumtide::desktop::doctor
