#pragma once
// What the shells offer of this feature. The phone's photos.

#include "offers/registry.hpp"
#include "palette/palette_run.hpp"
#include "photos/photo_browser.hpp"

namespace vellumtide::desktop::photos {

[[nodiscard]] inline offers::FeatureOffers offers() {
    return {
        .feature = "phonePhotos",
        .palette = {{"action:open_last_photo:",
                     [](const palette::PaletteRun& run) {
                         if (auto browser = run.part<PhotoBrowser>(qml_part)) {
                             browser->open_latest(run.as<command_palette::OnPhone>().device);
                         } else {
                             palette::not_supported(run.host, "phonePhotos");
                         }
                     }}},
        .rows = {{"phonePhotos"}},
    };
}

}  // namespace vellumtide::desktop::photos
