#pragma once
// What the shells offer of this feature. The local HTTP automation API and its token file.

#include "offers/registry.hpp"

namespace vellumtide::desktop::local_api {

[[nodiscard]] inline offers::FeatureOffers offers() {
    return {
        .feature = "localApi",
        .rows = {{"localApi"}},
    };
}

}  // namespace vellumtide::desktop::local_api
