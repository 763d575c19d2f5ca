#pragma once
// What the shells offer of this feature. The command palette itself, opened from the tray.

#include "shell/registry.hpp"

namespace vellumtide::desktop::palette {

[[nodiscard]] inline shell::FeatureOffers offers() {
    return {
        .feature = "commandPalette",
        .tray = {{shell::TrayCommand::CommandPalette}},
    };
}

}  // namespace vellumtide::desktop::palette
