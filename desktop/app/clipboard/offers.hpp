#pragma once
// What the shells offer of this feature. The clipboard sent to a phone and its history copied back.

#include "shell/registry.hpp"

namespace vellumtide::desktop::clipboard {

[[nodiscard]] inline shell::FeatureOffers offers() {
    return {
        .feature = "clipboard",
        .palette = {{"action:send_clipboard:"}, {"clip_copy:"}},
        .launch_tasks = {{"send-clipboard"}},
    };
}

}  // namespace vellumtide::desktop::clipboard
