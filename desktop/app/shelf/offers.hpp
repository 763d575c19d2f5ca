#pragma once
// What the shells offer of this feature. The slide-out shelf.

#include "shell/registry.hpp"

namespace vellumtide::desktop::shelf {

[[nodiscard]] inline shell::FeatureOffers offers() {
    return {
        .feature = "shelf",
        .palette = {{"action:toggle_shelf"}},
        .tray = {{shell::TrayCommand::ToggleShelf}},
    };
}

}  // namespace vellumtide::desktop::shelf
