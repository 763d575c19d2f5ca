#pragma once
// What the shells offer of this feature. A phone as this PC's camera.

#include "shell/registry.hpp"

namespace vellumtide::desktop::webcam {

[[nodiscard]] inline shell::FeatureOffers offers() {
    return {
        .feature = "phoneWebcam",
        .palette = {{"action:webcam:"}},
        .rows = {{"phoneWebcam"}},
    };
}

}  // namespace vellumtide::desktop::webcam
