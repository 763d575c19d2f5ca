#pragma once
// What the shells offer of this feature. This PC's folders browsed from a phone.

#include "offers/registry.hpp"

namespace vellumtide::desktop::pc_storage {

[[nodiscard]] inline offers::FeatureOffers offers() {
    return {
        .feature = "pcStorage",
        .rows = {{"pcStorage"}},
    };
}

}  // namespace vellumtide::desktop::pc_storage
