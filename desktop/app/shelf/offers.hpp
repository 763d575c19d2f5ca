#pragma once
// What the shells offer of this feature. The slide-out shelf.

#include "palette/palette_controller.hpp"
#include "palette/palette_run.hpp"
#include "shelf/shelf_controller.hpp"
#include "qt/app_controller.hpp"
#include "shell/registry.hpp"

#include <QMetaObject>

namespace vellumtide::desktop::shelf {

[[nodiscard]] inline shell::FeatureOffers offers() {
    return {
        .feature = "shelf",
        .palette = {{"action:toggle_shelf",
                     [](const palette::PaletteRun& run) {
                         // After the palette's own closing has been handled, like a press of the shelf's hotkey.
                         auto* commands = &run.palette;
                         QMetaObject::invokeMethod(
                             commands,
                             [commands] {
                                 if (auto* panel = commands->shelf()) panel->toggleShelf();
                             },
                             Qt::QueuedConnection);
                     }}},
        .tray = {{shell::TrayCommand::ToggleShelf,
                  [](qt::AppController& app) {
                      if (auto* panel = app.shelf()) panel->toggleShelf();
                  }}},
    };
}

}  // namespace vellumtide::desktop::shelf
