#pragma once
// What the shells offer of this feature. The dialler, offered a contact's number.

#include "shell/registry.hpp"

namespace vellumtide::desktop::calls {

[[nodiscard]] inline shell::FeatureOffers offers() {
    return {
        .feature = "calls",
        .palette = {{"call_contact:"}},
    };
}

}  // namespace vellumtide::desktop::calls
