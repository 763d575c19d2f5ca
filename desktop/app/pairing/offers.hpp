#pragma once
// What the shells offer of this feature. Pairing another phone.

#include "shell/registry.hpp"

namespace vellumtide::desktop::pairing {

[[nodiscard]] inline shell::FeatureOffers offers() {
    return {
        .feature = "pairing",
        .palette = {{"action:pair"}},
    };
}

}  // namespace vellumtide::desktop::pairing
