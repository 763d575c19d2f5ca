#pragma once
// What the shells offer of this feature. A phone as this PC's camera.

#include "offers/registry.hpp"
#include "palette/catalogue.hpp"
#include "palette/palette_run.hpp"
#include "webcam/webcam.hpp"

namespace vellumtide::desktop::webcam {

[[nodiscard]] inline command_palette::PaletteEntry palette_row(const command_palette::RowContext& c) {
    const auto& d = *c.phone;
    return {{}, c.sources.webcam_active() ? c.tr("Stop phone webcam") : c.tr("Use phone as webcam"),
            c.tr("Stream %1's camera into the Vellumtide virtual webcam", {d.name}), "Actions", "video", d.name, {},
            "webcam camera video stream call zoom teams " + d.name, 76};
}

[[nodiscard]] inline offers::FeatureOffers offers() {
    return {
        .feature = "phoneWebcam",
        .palette = {{"action:webcam:",
                     [](const palette::PaletteRun& run) {
                         if (auto webcam = run.part<Webcam>(qml_part)) {
                             // The same row stops the webcam while it runs and starts it with this phone otherwise.
                             if (webcam->active()) webcam->stop();
                             else webcam->start(run.as<command_palette::OnPhone>().device);
                         } else {
                             palette::not_supported(run.app, "phoneWebcam");
                         }
                     },
                     {.place = command_palette::RowPlace::PrimaryMore, .order = 30, .make = &palette_row}}},
        .rows = {{"phoneWebcam"}},
    };
}

}  // namespace vellumtide::desktop::webcam
