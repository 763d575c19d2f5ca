#pragma once
// What the shells offer of this feature. The timeline page and the files it lists.

#include "qt/app_controller.hpp"
#include "shell/registry.hpp"

namespace vellumtide::desktop::timeline {

[[nodiscard]] inline shell::FeatureOffers offers() {
    return {
        .feature = "timeline",
        .palette = {{"timeline_open:"}},
        .rows = {{"timeline"}},
        .launch_tasks = {{"open-timeline", false,
                          [](qt::AppController& app, const QString&) { app.openPage(QStringLiteral("timeline")); }}},
    };
}

}  // namespace vellumtide::desktop::timeline
