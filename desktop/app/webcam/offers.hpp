#pragma once
// What the shells offer of this feature. A phone as this PC's camera.

#include "offers/registry.hpp"
#include "palette/palette_run.hpp"
#include "webcam/webcam.hpp"

namespace vellumtide::desktop::webcam {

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
                             palette::not_supported(run.host, "phoneWebcam");
                         }
                     }}},
        .rows = {{"phoneWebcam"}},
    };
}

}  // namespace vellumtide::desktop::webcam
