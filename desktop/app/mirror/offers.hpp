#pragma once
// What the shells offer of this feature. A phone's screen or app in a window, and typing on the phone.

#include "mirror/mirror.hpp"
#include "offers/registry.hpp"
#include "palette/palette_run.hpp"

namespace vellumtide::desktop::mirror {

[[nodiscard]] inline offers::FeatureOffers offers() {
    return {
        .feature = "screenMirroring",
        .palette = {{"action:mirror_screen:",
                     [](const palette::PaletteRun& run) {
                         if (auto mirror = run.part<Mirror>(qml_part)) {
                             mirror->start(run.as<command_palette::OnPhone>().device);
                         } else {
                             palette::not_supported(run.host, "screenMirroring");
                         }
                     }},
                    {"action:type_on_phone:",
                     [](const palette::PaletteRun& run) {
                         // The PC keyboard goes to the phone (or comes back); the phone's home shows where to type.
                         const auto& phone = run.as<command_palette::OnPhone>().device;
                         if (auto mirror = run.part<Mirror>(qml_part)) {
                             mirror->toggle_keyboard_device(phone);
                         } else {
                             palette::not_supported(run.host, "typeOnPhone");
                         }
                         run.go(QStringLiteral("home"), phone);
                     }},
                    {"mirror_app:",
                     [](const palette::PaletteRun& run) {
                         const auto& app = run.as<command_palette::MirrorApp>();
                         if (auto mirror = run.part<Mirror>(qml_part)) {
                             mirror->start_app(app.device, app.package, app.label);
                         } else {
                             palette::not_supported(run.host, "appWindows");
                         }
                     }}},
        .rows = {{"screenMirroring"}},
    };
}

}  // namespace vellumtide::desktop::mirror
