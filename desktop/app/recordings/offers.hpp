#pragma once
// What the shells offer of this feature. The folder a phone's voice notes land in; recording them from here is
// not part of this build.

#include "shell/registry.hpp"

namespace vellumtide::desktop::recordings {

[[nodiscard]] inline shell::FeatureOffers offers() {
    return {
        .feature = "recordings",
        .palette = {{"action:record_voice:"}},
    };
}

}  // namespace vellumtide::desktop::recordings
