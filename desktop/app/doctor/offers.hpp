#pragma once
// What the shells offer of this feature. The connection doctor's checks.

#include "shell/registry.hpp"

namespace vellumtide::desktop::doctor {

[[nodiscard]] inline shell::FeatureOffers offers() {
    return {
        .feature = "doctor",
        .palette = {{"action:doctor"}},
    };
}

}  // namespace vellumtide::desktop::doctor
