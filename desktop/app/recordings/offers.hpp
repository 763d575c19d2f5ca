#pragma once
// What the shells offer of this feature. The folder a phone's voice notes land in; recording them from here is
// not part of this build.

#include "core_host/core_host.hpp"
#include "offers/registry.hpp"
#include "palette/catalogue.hpp"
#include "palette/palette_run.hpp"
#include "recordings/received_recordings.hpp"
#include "base/settings.hpp"

#include <QDesktopServices>
#include <QUrl>

#include <filesystem>
#include <system_error>

namespace vellumtide::desktop::recordings {

[[nodiscard]] inline command_palette::PaletteEntry palette_row(const command_palette::RowContext& c) {
    const auto& d = *c.phone;
    return {{}, c.tr("Record voice"), c.tr("Open voice recordings folder for %1", {d.name}), "Actions", "mic",
            command_palette::offline_badge(d), {}, "record voice audio memo note microphone recordings " + d.name, 84};
}

[[nodiscard]] inline offers::FeatureOffers offers() {
    return {
        .feature = "recordings",
        .palette = {{"action:record_voice:",
                     [](const palette::PaletteRun& run) {
                         // A voice note is started on the phone; what this PC offers is the folder it lands in.
                         if (run.host == nullptr) return;
                         const auto saved = run.host->settings().load();
                         const std::filesystem::path folder =
                             saved.recordings_folder && !saved.recordings_folder->empty()
                                 ? std::filesystem::path(*saved.recordings_folder)
                                 : default_folder(run.host->data_dir());
                         std::error_code made;
                         std::filesystem::create_directories(folder, made);
                         if (made) {
                             run.notice(palette::tr_palette("Can't open the Recordings folder: %1", {made.message()}));
                             return;
                         }
                         QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
                         run.notice(palette::tr_palette(
                             "Opened Recordings folder. Start a voice note in Vellumtide on %1 to send it here.",
                             {run.device_name(run.as<command_palette::OnPhone>().device, "your phone")}));
                     },
                     {.place = command_palette::RowPlace::PrimaryFirst, .order = 40, .make = &palette_row}}},
    };
}

}  // namespace vellumtide::desktop::recordings
