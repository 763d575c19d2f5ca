#pragma once
// What the shells offer of this feature. This PC's sound streamed to a phone.

#include "offers/registry.hpp"

namespace vellumtide::desktop::audio {

[[nodiscard]] inline offers::FeatureOffers offers() {
    return {
        .feature = "pcAudioStream",
        .rows = {{"pcAudioStream"}},
    };
}

}  // namespace vellumtide::desktop::audio
