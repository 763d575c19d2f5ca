#pragma once
// What the shells offer of this feature. A phone's screen or app in a window, and typing on the phone.

#include "shell/registry.hpp"

namespace vellumtide::desktop::mirror {

[[nodiscard]] inline shell::FeatureOffers offers() {
    return {
        .feature = "screenMirroring",
        .palette = {{"action:mirror_screen:"}, {"action:type_on_phone:"}, {"mirror_app:"}},
        .rows = {{"screenMirroring"}},
    };
}

}  // namespace vellumtide::desktop::mirror
