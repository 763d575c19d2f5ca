#pragma once
// What the shells offer of this feature. The command palette itself, opened from the tray.

#include "palette/palette_controller.hpp"
#include "qt/app_controller.hpp"
#include "shell/registry.hpp"

namespace vellumtide::desktop::palette {

[[nodiscard]] inline shell::FeatureOffers offers() {
    return {
        .feature = "commandPalette",
        .tray = {{shell::TrayCommand::CommandPalette,
                  [](qt::AppController& app) {
                      if (auto* commands = app.palette()) commands->openCommandPalette();
                  }}},
    };
}

}  // namespace vellumtide::desktop::palette
