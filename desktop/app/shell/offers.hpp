#pragma once
// What the shells offer of this feature. The window's own pages: any page by name, and the settings page as a
// launch task.

#include "offers/registry.hpp"
#include "offers/window.hpp"
#include "palette/palette_run.hpp"

namespace vellumtide::desktop::shell {

[[nodiscard]] inline offers::FeatureOffers offers() {
    return {
        .feature = "pages",
        .palette = {{"nav:",
                     [](const palette::PaletteRun& run) {
                         run.go(QString::fromStdString(run.as<command_palette::NavPage>().page));
                     }}},
        .launch_tasks = {{"open-settings", false,
                          [](offers::Window& window, const QString&) { window.openPage(QStringLiteral("settings")); }}},
    };
}

}  // namespace vellumtide::desktop::shell
