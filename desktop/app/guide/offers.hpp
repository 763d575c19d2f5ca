#pragma once
// What the shells offer of this feature. The features guide, its documents and highlights, and the setup
// walkthrough.

#include "core_host.hpp"
#include "guide/guide_controller.hpp"
#include "palette/palette_run.hpp"
#include "qt/app_controller.hpp"
#include "settings.hpp"
#include "shell/registry.hpp"
#include "state.hpp"

namespace vellumtide::desktop::guide {

[[nodiscard]] inline shell::FeatureOffers offers() {
    return {
        .feature = "guide",
        .palette = {{"action:features_guide", [](const palette::PaletteRun& run) { run.go(QStringLiteral("guide")); }},
                    {"action:setup_walkthrough",
                     [](const palette::PaletteRun& run) {
                         if (run.host != nullptr) {
                             // A failed save leaves the walkthrough where it was; the page still opens.
                             (void)run.host->settings().update([](settings::Settings& s) {
                                 s.walkthrough_completed = false;
                                 s.walkthrough_step = 0;
                             });
                             run.host->notify(state::mask_settings);
                         }
                         run.go(QStringLiteral("home"));
                     }}},
        .launch_tasks =
            {
                {"open-guide", false,
                 [](qt::AppController& app, const QString&) { app.openPage(QStringLiteral("guide")); }},
                {"learn-more:", true,
                 [](qt::AppController& app, const QString& doc) {
                     app.setCurrentPage(QStringLiteral("guide"));
                     if (auto* reader = app.guide()) reader->openGuideDoc(doc);
                     Q_EMIT app.activateRequested();
                 }},
                {"show-me:", true,
                 [](qt::AppController& app, const QString& target) {
                     if (auto* pointer = app.guide()) {
                         // The highlighted place is elsewhere: a document left open would come back with the
                         // guide page.
                         pointer->closeGuideDoc();
                         pointer->triggerHighlight(target);
                     }
                     Q_EMIT app.activateRequested();
                 }},
            },
    };
}

}  // namespace vellumtide::desktop::guide
