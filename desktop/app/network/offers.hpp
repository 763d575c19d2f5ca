#pragma once
// What the shells offer of this feature. This PC's Wake-on-LAN status.

#include "shell/registry.hpp"

namespace vellumtide::desktop::network {

[[nodiscard]] inline shell::FeatureOffers offers() {
    return {
        .feature = "wakeOnLan",
        .palette = {{"action:wake_pc"}},
    };
}

}  // namespace vellumtide::desktop::network
