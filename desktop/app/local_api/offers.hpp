#pragma once
// What the shells offer of this feature. The local HTTP automation API and its token file.

#include "shell/registry.hpp"

namespace vellumtide::desktop::local_api {

[[nodiscard]] inline shell::FeatureOffers offers() {
    return {
        .feature = "localApi",
        .rows = {{"localApi"}},
    };
}

}  // namespace vellumtide::desktop::local_api
