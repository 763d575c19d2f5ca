#pragma once
// What the shells offer of this feature. The slide-out shelf.

#include "shelf/shelf_controller.hpp"
#include "qt/app_controller.hpp"
#include "shell/registry.hpp"

namespace vellumtide::desktop::shelf {

[[nodiscard]] inline shell::FeatureOffers offers() {
    return {
        .feature = "shelf",
        .palette = {{"action:toggle_shelf"}},
        .tray = {{shell::TrayCommand::ToggleShelf,
                  [](qt::AppController& app) {
                      if (auto* panel = app.shelf()) panel->toggleShelf();
                  }}},
    };
}

}  // namespace vellumtide::desktop::shelf
