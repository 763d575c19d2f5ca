#pragma once
// What the shells offer of this feature. Documents handed off to a phone, files sent from here and shared files
// opened on arrival, received files put on the clipboard.

#include "offers/registry.hpp"
#include "palette/catalogue.hpp"
#include "offers/window.hpp"
#include "palette/palette_run.hpp"

namespace vellumtide::desktop::files {

[[nodiscard]] inline command_palette::PaletteEntry palette_row(const command_palette::RowContext& c) {
    const auto& d = *c.phone;
    return {{}, c.tr("Hand off document to phone"),
            c.tr("Send a document to %1 and open it automatically upon arrival", {d.name}), "Actions", "send",
            c.tr("Handoff \u00B7 Doc"), {}, "hand off handoff document file open pdf doc txt send " + d.name, 77};
}

[[nodiscard]] inline offers::FeatureOffers offers() {
    return {
        .feature = "files",
        .palette = {{"action:handoff_file:",
                     [](const palette::PaletteRun& run) {
                         run.go(QStringLiteral("home"), run.as<command_palette::OnPhone>().device);
                         run.outcome.handoff = true;
                     },
                     {.place = command_palette::RowPlace::PrimaryMore, .order = 40, .make = &palette_row}}},
        .rows = {{"openSharedFiles"}, {"copyReceivedFiles"}},
        .launch_tasks = {{"send-files", false,
                          [](offers::Window& window, const QString&) {
                              window.openPage(QStringLiteral("home"));
                              window.requestFilePicker();
                          }}},
    };
}

}  // namespace vellumtide::desktop::files
