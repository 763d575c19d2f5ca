#pragma once
// What the shells offer of this feature. A phone's conversations.

#include "shell/registry.hpp"

namespace vellumtide::desktop::messages {

[[nodiscard]] inline shell::FeatureOffers offers() {
    return {
        .feature = "messages",
        .palette = {{"text_thread:"}, {"text_contact:"}},
    };
}

}  // namespace vellumtide::desktop::messages
