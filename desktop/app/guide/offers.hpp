#pragma once
// What the shells offer of this feature. The features guide, its documents and highlights, and the setup
// walkthrough.

#include "guide/guide_controller.hpp"
#include "qt/app_controller.hpp"
#include "shell/registry.hpp"

namespace vellumtide::desktop::guide {

[[nodiscard]] inline shell::FeatureOffers offers() {
    return {
        .feature = "guide",
        .palette = {{"action:features_guide"}, {"action:setup_walkthrough"}},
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
