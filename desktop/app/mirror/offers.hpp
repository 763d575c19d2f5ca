/*
 * Gives the shells three palette actions and the settings row of mirroring. A chosen entry reaches
 * its handler as a PaletteRun, which carries the phone or app it was made for; the handler finds
 * the running Mirror through qml_part and calls it, or reports the feature as not supported when
 * there is none. The two phone actions also bring a function that makes their row for a phone,
 * while the app action has no row of its own here.
 */
#pragma once
// What the shells offer of this feature. A phone's screen or app in a window, and typing on the phone.

#include "mirror/mirror.hpp"
#include "offers/registry.hpp"
#include "palette/catalogue.hpp"
#include "palette/palette_run.hpp"

namespace vellumtide::desktop::mirror {

// Needs a context with a phone: c.phone is read without a check.
[[nodiscard]] inline command_palette::PaletteEntry screen_palette_row(const command_palette::RowContext& c) {
    const auto& d = *c.phone;
    return {{}, c.tr("Mirror phone screen"), c.tr("Stream %1's screen in a desktop window", {d.name}), "Actions",
            "mirror", d.name, {}, "mirror phone screen cast display stream " + d.name, 80};
}

[[nodiscard]] inline command_palette::PaletteEntry typing_palette_row(const command_palette::RowContext& c) {
    const auto& d = *c.phone;
    // The title is picked when the row is made, from whether typing is on for this phone. One
    // action serves both titles because its handler toggles.
    return {{}, c.sources.typing_on(d.id) ? c.tr("Stop typing on phone") : c.tr("Type on phone with PC keyboard"),
            c.tr("Send live keystrokes and text to %1 without screen mirroring", {d.name}), "Actions", "keyboard",
            d.name, {}, "type on phone keyboard input text without mirroring " + d.name, 79};
}

[[nodiscard]] inline offers::FeatureOffers offers() {
    return {
        .feature = "screenMirroring",
        .palette = {{"action:mirror_screen:",
                     [](const palette::PaletteRun& run) {
                         if (auto mirror = run.part<Mirror>(qml_part)) {
                             mirror->start(run.as<command_palette::OnPhone>().device);
                         } else {
                             palette::not_supported(run.app, "screenMirroring");
                         }
                     },
                     {.place = command_palette::RowPlace::PrimaryMore, .order = 10, .make = &screen_palette_row}},
                    {"action:type_on_phone:",
                     [](const palette::PaletteRun& run) {
                         // The PC keyboard goes to the phone (or comes back); the phone's home shows where to type.
                         const auto& phone = run.as<command_palette::OnPhone>().device;
                         if (auto mirror = run.part<Mirror>(qml_part)) {
                             mirror->toggle_keyboard_device(phone);
                         } else {
                             palette::not_supported(run.app, "typeOnPhone");
                         }
                         // Stands after both branches, so the phone's home also opens when the
                         // toggle switched typing off or Mirror was not found.
                         run.go(QStringLiteral("home"), phone);
                     },
                     {.place = command_palette::RowPlace::PrimaryMore, .order = 20, .make = &typing_palette_row}},
                    {"mirror_app:",
                     [](const palette::PaletteRun& run) {
                         // This entry's data names the app as well as the phone, so it is read as
                         // MirrorApp and not as OnPhone.
                         const auto& app = run.as<command_palette::MirrorApp>();
                         if (auto mirror = run.part<Mirror>(qml_part)) {
                             mirror->start_app(app.device, app.package, app.label);
                         } else {
                             palette::not_supported(run.app, "appWindows");
                         }
                     }}},
        .rows = {{"screenMirroring"}},
    };
}

}  // namespace vellumtide::desktop::mirror
