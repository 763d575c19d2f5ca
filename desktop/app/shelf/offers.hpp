/*
 * Describes the shelf to the rest of the program as data: a palette row and a command each for the
 * palette and the tray, both ending in the window's shelf toggling itself. The row's title follows
 * the shelf's present state, so it names what the toggle would do. Neither command keeps a pointer
 * to the shelf; each asks the window for it when it runs.
 */
#pragma once
// What the shells offer of this feature. The slide-out shelf.

#include "offers/registry.hpp"
#include "palette/catalogue.hpp"
#include "offers/window.hpp"
#include "palette/palette_run.hpp"
#include "qt/engine_parts.hpp"
#include "shelf/shelf_controller.hpp"

#include <QMetaObject>

namespace vellumtide::desktop::shelf {

[[nodiscard]] inline command_palette::PaletteEntry palette_row(const command_palette::RowContext& c) {
    return {{}, c.sources.shelf_open() ? c.tr("Hide Shelf") : c.tr("Open Shelf"),
            c.tr("Slide-out edge panel with latest photo, screenshot, clipboard, and recent files"), "Actions",
            "folder", "Shelf", c.hotkeys.shelf,
            "shelf panel edge drop zone latest photo screenshot clipboard recent files drag", 91};
}

[[nodiscard]] inline offers::FeatureOffers offers() {
    return {
        .feature = "shelf",
        .palette = {{"action:toggle_shelf",
                     [](const palette::PaletteRun& run) {
                         // After the palette's own closing has been handled, like a press of the shelf's hotkey.
                         auto* commands = &run.palette;
                         // With the palette object as context, Qt drops the queued call if that
                         // object is destroyed first.
                         QMetaObject::invokeMethod(
                             commands,
                             [commands] {
                                 // Looked up when the queued call runs; without a window or a
                                 // shelf nothing happens.
                                 auto* window =
                                     offers::window_of(qt::singleton_as<offers::Window>(commands));
                                 if (auto* panel = window != nullptr ? window->shelf() : nullptr) panel->toggleShelf();
                             },
                             Qt::QueuedConnection);
                     },
                     {.place = command_palette::RowPlace::PhoneFree, .order = 10, .make = &palette_row}}},
        .tray = {{offers::TrayCommand::ToggleShelf,
                  [](offers::Window& window) {
                      if (auto* panel = window.shelf()) panel->toggleShelf();
                  }}},
    };
}

}  // namespace vellumtide::desktop::shelf
