#pragma once
// What the shells offer of this feature. Documents handed off to a phone, files sent from here and shared files
// opened on arrival, received files put on the clipboard.

#include "offers/registry.hpp"
#include "offers/window.hpp"
#include "palette/palette_run.hpp"

namespace vellumtide::desktop::files {

[[nodiscard]] inline offers::FeatureOffers offers() {
    return {
        .feature = "files",
        .palette = {{"action:handoff_file:",
                     [](const palette::PaletteRun& run) {
                         run.go(QStringLiteral("home"), run.as<command_palette::OnPhone>().device);
                         run.outcome.handoff = true;
                     }}},
        .rows = {{"openSharedFiles"}, {"copyReceivedFiles"}},
        .launch_tasks = {{"send-files", false,
                          [](offers::Window& window, const QString&) {
                              window.openPage(QStringLiteral("home"));
                              window.requestFilePicker();
                          }}},
    };
}

}  // namespace vellumtide::desktop::files
