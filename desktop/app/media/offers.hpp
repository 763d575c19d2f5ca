#pragma once
// What the shells offer of this feature. This PC's players: muted while a phone watches one, paused by
// automation rules.

#include "automations/automations.hpp"
#include "offers/registry.hpp"

namespace vellumtide::desktop::media {

[[nodiscard]] inline offers::FeatureOffers offers() {
    return {
        .feature = "media",
        .rows = {{"muteWhileWatched"}, {"pcMediaPause"}},
        .automations =
            {
                {"pause_pc_media", [](automations::Actions& a, std::string_view) { return a.pause_media(); }},
            },
    };
}

}  // namespace vellumtide::desktop::media
