#pragma once
// What the shells offer of this feature. Documents handed off to a phone, files sent from here and shared files
// opened on arrival, received files put on the clipboard.

#include "palette/palette_run.hpp"
#include "qt/app_controller.hpp"
#include "shell/registry.hpp"

namespace vellumtide::desktop::files {

[[nodiscard]] inline shell::FeatureOffers offers() {
    return {
        .feature = "files",
        .palette = {{"action:handoff_file:",
                     [](const palette::PaletteRun& run) {
                         run.go(QStringLiteral("home"), run.as<command_palette::OnPhone>().device);
                         run.outcome.handoff = true;
                     }}},
        .rows = {{"openSharedFiles"}, {"copyReceivedFiles"}},
        .launch_tasks = {{"send-files", false,
                          [](qt::AppController& app, const QString&) {
                              app.openPage(QStringLiteral("home"));
                              Q_EMIT app.filePickerRequested();
                          }}},
    };
}

}  // namespace vellumtide::desktop::files
