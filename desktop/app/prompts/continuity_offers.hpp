#pragma once
// What the shells offer of the continuity camera: a photo or a scan taken with the phone and pasted here. Its
// tray entries and launch task start it through the window's prompts, which show its sheets, so its offers live
// beside them.

#include "continuity/continuity_camera.hpp"
#include "offers/registry.hpp"
#include "palette/catalogue.hpp"
#include "offers/window.hpp"
#include "palette/palette_run.hpp"
#include "prompts/prompts_controller.hpp"

namespace vellumtide::desktop::prompts {

/// Asks the phone for a photo or a scan ("photo", "scan") through the window's prompts.
inline void start_from_window(offers::Window& window, const QString& mode) {
    if (auto* camera = window.prompts()) camera->startContinuityCamera(mode);
}

/// Takes a photo or a scan ("action:continuity_photo", "action:continuity_scan") with the phone, for the window
/// the user came from.
inline void start_from_palette(const palette::PaletteRun& run) {
    using continuity_camera::ContinuityCamera, continuity_camera::Mode, continuity_camera::qml_part;
    const auto camera = run.part<ContinuityCamera>(qml_part);
    if (run.host == nullptr || !camera) return;
    const auto foreground = run.part<win::foreground::Foreground>(win::foreground::qml_part);
    const auto mode = run.as<command_palette::Plain>().id == "action:continuity_scan" ? Mode::Scan : Mode::Photo;
    camera->start(*run.host, foreground ? foreground->remembered_target() : std::nullopt, 0, mode);
}

[[nodiscard]] inline command_palette::PaletteEntry photo_palette_row(const command_palette::RowContext& c) {
    return {{}, c.tr("Take photo with phone"),
            c.tr("Capture a photo on your phone and paste it into the active window"), "Actions", "camera",
            "Continuity", c.hotkeys.continuity_photo,
            "take photo with phone continuity camera capture picture paste", 88};
}

[[nodiscard]] inline command_palette::PaletteEntry scan_palette_row(const command_palette::RowContext& c) {
    return {{}, c.tr("Scan document with phone"),
            c.tr("Scan a document on your phone and paste it into the active window"), "Actions", "clipboardList",
            "Continuity", c.hotkeys.continuity_scan,
            "scan document with phone continuity camera receipt paper pdf paste", 86};
}

[[nodiscard]] inline offers::FeatureOffers continuity_camera_offers() {
    return {
        .feature = "continuityCamera",
        .palette = {{"action:continuity_photo", &start_from_palette,
                     {.place = command_palette::RowPlace::PhoneFree, .order = 20, .make = &photo_palette_row}},
                    {"action:continuity_scan", &start_from_palette,
                     {.place = command_palette::RowPlace::PhoneFree, .order = 30, .make = &scan_palette_row}}},
        .rows = {{"continuityCamera"}},
        .tray = {{offers::TrayCommand::TakePhoto,
                  [](offers::Window& window) { start_from_window(window, QStringLiteral("photo")); }},
                 {offers::TrayCommand::ScanDocument,
                  [](offers::Window& window) { start_from_window(window, QStringLiteral("scan")); }}},
        .launch_tasks = {{"take-photo", false,
                          [](offers::Window& window, const QString&) {
                              start_from_window(window, QStringLiteral("photo"));
                          }}},
    };
}

}  // namespace vellumtide::desktop::prompts
