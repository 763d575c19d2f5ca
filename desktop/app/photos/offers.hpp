#pragma once
// What the shells offer of this feature. The phone's photos.

#include "shell/registry.hpp"

namespace vellumtide::desktop::photos {

[[nodiscard]] inline shell::FeatureOffers offers() {
    return {
        .feature = "phonePhotos",
        .palette = {{"action:open_last_photo:"}},
        .rows = {{"phonePhotos"}},
    };
}

}  // namespace vellumtide::desktop::photos
