#pragma once
// What the shells offer of this feature. The window's own pages: any page by name, and the settings page as a
// launch task.

#include "palette/palette_run.hpp"
#include "qt/app_controller.hpp"
#include "shell/registry.hpp"

namespace vellumtide::desktop::shell {

[[nodiscard]] inline shell::FeatureOffers offers() {
    return {
        .feature = "pages",
        .palette = {{"nav:",
                     [](const palette::PaletteRun& run) {
                         run.go(QString::fromStdString(run.as<command_palette::NavPage>().page));
                     }}},
        .launch_tasks = {{"open-settings", false,
                          [](qt::AppController& app, const QString&) { app.openPage(QStringLiteral("settings")); }}},
    };
}

}  // namespace vellumtide::desktop::shell
