#pragma once
// What the shells offer of this feature. The command palette itself, opened from the tray.

#include "offers/registry.hpp"
#include "offers/window.hpp"
#include "shell/palette_controller.hpp"

namespace vellumtide::desktop::shell {

[[nodiscard]] inline offers::FeatureOffers palette_offers() {
    return {
        .feature = "commandPalette",
        .tray = {{offers::TrayCommand::CommandPalette,
                  [](offers::Window& window) {
                      if (auto* commands = window.palette()) commands->openCommandPalette();
                  }}},
    };
}

}  // namespace vellumtide::desktop::shell
