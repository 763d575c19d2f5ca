#pragma once
// What the shells offer of this feature. The timeline page and the files it lists.

#include "shell/registry.hpp"

namespace vellumtide::desktop::timeline {

[[nodiscard]] inline shell::FeatureOffers offers() {
    return {
        .feature = "timeline",
        .palette = {{"timeline_open:"}},
        .rows = {{"timeline"}},
        .launch_tasks = {{"open-timeline"}},
    };
}

}  // namespace vellumtide::desktop::timeline
