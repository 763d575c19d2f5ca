#pragma once
// What the shells offer of this feature. The connection doctor's checks.

#include "palette/palette_run.hpp"
#include "shell/registry.hpp"

namespace vellumtide::desktop::doctor {

[[nodiscard]] inline shell::FeatureOffers offers() {
    return {
        .feature = "doctor",
        .palette = {{"action:doctor", [](const palette::PaletteRun& run) { run.outcome.doctor = true; }}},
    };
}

}  // namespace vellumtide::desktop::doctor
