/*
 * Puts the "Open last photo" rows into the command palette and runs the one that is chosen. The
 * table returned at the end ties one action prefix to a handler and to two row makers, and both
 * makers read the phone from the row context they are given. The handler takes the phone from the
 * palette run and passes it to the photo browser's `open_latest`.
 */
#pragma once
// What the shells offer of this feature. The phone's photos.

#include "offers/registry.hpp"
#include "palette/catalogue.hpp"
#include "palette/palette_run.hpp"
#include "photos/photo_browser.hpp"

namespace vellumtide::desktop::photos {

[[nodiscard]] inline command_palette::PaletteEntry palette_row(const command_palette::RowContext& c) {
    // The phone is dereferenced unchecked, so a row context without one must not reach this maker.
    const auto& d = *c.phone;
    return {{}, c.tr("Open last photo"), c.tr("Open the newest photo or screenshot from %1", {d.name}), "Actions",
            "photo", command_palette::offline_badge(d), {},
            "open last photo latest picture image camera screenshot " + d.name, 90};
}

[[nodiscard]] inline command_palette::PaletteEntry other_palette_row(const command_palette::RowContext& c) {
    const auto& d = *c.phone;
    return {{}, c.tr("Open last photo from %1", {d.name}), c.tr("Open newest photo or screenshot"), "Actions",
            "photo", command_palette::offline_badge(d), {}, "open last photo latest picture " + d.name, 65};
}

[[nodiscard]] inline offers::FeatureOffers offers() {
    return {
        .feature = "phonePhotos",
        .palette = {{"action:open_last_photo:",
                     [](const palette::PaletteRun& run) {
                         if (auto browser = run.part<PhotoBrowser>(qml_part)) {
                             browser->open_latest(run.as<command_palette::OnPhone>().device);
                         } else {
                             // Without a photo browser in the run the choice still gets an answer.
                             palette::not_supported(run.app, "phonePhotos");
                         }
                     },
                     {.place = command_palette::RowPlace::PrimaryFirst,
                      .order = 30,
                      .make = &palette_row,
                      .make_other = &other_palette_row}}},
        .rows = {{"phonePhotos"}},
    };
}

}  // namespace vellumtide::desktop::photos
