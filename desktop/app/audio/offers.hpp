#pragma once
// What the shells offer of this feature. This PC's sound streamed to a phone.

#include "shell/registry.hpp"

namespace vellumtide::desktop::audio {

[[nodiscard]] inline shell::FeatureOffers offers() {
    return {
        .feature = "pcAudioStream",
        .rows = {{"pcAudioStream"}},
    };
}

}  // namespace vellumtide::desktop::audio
