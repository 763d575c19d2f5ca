#pragma once
// What the shells offer of this feature. Keys that work from any program, where the session has a display to
// grab them on.

#include "hotkeys/x11_hotkeys.hpp"
#include "offers/registry.hpp"

namespace vellumtide::desktop::hotkeys {

[[nodiscard]] inline offers::FeatureOffers offers() {
    return {
        .feature = "globalHotkeys",
        .rows = {{"globalHotkeys", &available}},
    };
}

}  // namespace vellumtide::desktop::hotkeys
