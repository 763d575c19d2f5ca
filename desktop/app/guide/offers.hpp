#pragma once
// What the shells offer of this feature. The features guide, its documents and highlights, and the setup
// walkthrough.

#include "core_host/core_host.hpp"
#include "guide/guide_controller.hpp"
#include "offers/registry.hpp"
#include "palette/catalogue.hpp"
#include "offers/window.hpp"
#include "palette/palette_run.hpp"
#include "base/settings.hpp"
#include "state/app_state.hpp"

namespace vellumtide::desktop::guide {

[[nodiscard]] inline command_palette::PaletteEntry guide_palette_row(const command_palette::RowContext& c) {
    return {{}, c.tr("Features guide"), c.tr("Browse all 28 features, live capability status, and where to find them"),
            "Actions", "book", "Guide", {}, "features guide help documentation handbook how to capabilities show me",
            67};
}

[[nodiscard]] inline command_palette::PaletteEntry walkthrough_palette_row(const command_palette::RowContext& c) {
    return {{}, c.tr("Setup walkthrough"), c.tr("Re-open the step-by-step setup walkthrough"), "Actions", "compass",
            "Setup", {}, "setup walkthrough onboarding welcome guide tour start first run", 63};
}

[[nodiscard]] inline offers::FeatureOffers offers() {
    return {
        .feature = "guide",
        .palette = {{"action:features_guide", [](const palette::PaletteRun& run) { run.go(QStringLiteral("guide")); },
                     {.place = command_palette::RowPlace::Pc, .order = 60, .make = &guide_palette_row}},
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
                     },
                     {.place = command_palette::RowPlace::Pc, .order = 70, .make = &walkthrough_palette_row}}},
        .launch_tasks =
            {
                {"open-guide", false,
                 [](offers::Window& window, const QString&) { window.openPage(QStringLiteral("guide")); }},
                {"learn-more:", true,
                 [](offers::Window& window, const QString& doc) {
                     window.setCurrentPage(QStringLiteral("guide"));
                     if (auto* reader = window.guide()) reader->openGuideDoc(doc);
                     window.activate();
                 }},
                {"show-me:", true,
                 [](offers::Window& window, const QString& target) {
                     if (auto* pointer = window.guide()) {
                         // The highlighted place is elsewhere: a document left open would come back with the
                         // guide page.
                         pointer->closeGuideDoc();
                         pointer->triggerHighlight(target);
                     }
                     window.activate();
                 }},
            },
    };
}

}  // namespace vellumtide::desktop::guide
