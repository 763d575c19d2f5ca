#pragma once
// What the shells offer of this feature. The features guide, its documents and highlights, and the setup
// walkthrough.

#include "shell/registry.hpp"

namespace vellumtide::desktop::guide {

[[nodiscard]] inline shell::FeatureOffers offers() {
    return {
        .feature = "guide",
        .palette = {{"action:features_guide"}, {"action:setup_walkthrough"}},
        .launch_tasks = {{"open-guide"}, {"learn-more:", true}, {"show-me:", true}},
    };
}

}  // namespace vellumtide::desktop::guide
