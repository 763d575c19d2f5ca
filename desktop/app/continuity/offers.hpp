#pragma once
// What the shells offer of this feature. A photo or a scan taken with the phone and pasted here.

#include "prompts/prompts_controller.hpp"
#include "qt/app_controller.hpp"
#include "shell/registry.hpp"

namespace vellumtide::desktop::continuity_camera {

/// Asks the phone for a photo or a scan ("photo", "scan") through the window's prompts.
inline void start_from_window(qt::AppController& app, const QString& mode) {
    if (auto* camera = app.prompts()) camera->startContinuityCamera(mode);
}

[[nodiscard]] inline shell::FeatureOffers offers() {
    return {
        .feature = "continuityCamera",
        .palette = {{"action:continuity_photo"}, {"action:continuity_scan"}},
        .rows = {{"continuityCamera"}},
        .tray = {{shell::TrayCommand::TakePhoto,
                  [](qt::AppController& app) { start_from_window(app, QStringLiteral("photo")); }},
                 {shell::TrayCommand::ScanDocument,
                  [](qt::AppController& app) { start_from_window(app, QStringLiteral("scan")); }}},
        .launch_tasks = {{"take-photo", false,
                          [](qt::AppController& app, const QString&) {
                              start_from_window(app, QStringLiteral("photo"));
                          }}},
    };
}

}  // namespace vellumtide::desktop::continuity_camera
