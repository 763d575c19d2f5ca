/*
 * Describes the timeline feature to the shells as one value: a palette action that opens a file
 * with the desktop's program for it, a row, and a launch task that shows the timeline page. The
 * actions are callbacks without captures, so they work only on what they are handed.
 */
#pragma once
// What the shells offer of this feature. The timeline page and the files it lists.

#include "offers/registry.hpp"
#include "offers/window.hpp"
#include "palette/palette_run.hpp"

#include <QDesktopServices>
#include <QUrl>

#include <filesystem>
#include <system_error>

namespace vellumtide::desktop::timeline {

[[nodiscard]] inline offers::FeatureOffers offers() {
    return {
        .feature = "timeline",
        .palette = {{"timeline_open:",
                     [](const palette::PaletteRun& run) {
                         const auto& file = run.as<command_palette::TimelineOpen>().path;
                         std::error_code ec;
                         // With an error code this overload doesn't throw; a path that can't be
                         // checked counts as gone.
                         if (!std::filesystem::exists(std::filesystem::path(file), ec)) {
                             run.notice(palette::tr_palette("That file is no longer in its saved location."));
                             return;
                         }
                         QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file)));
                     }}},
        .rows = {{"timeline"}},
        .launch_tasks = {{"open-timeline", false,
                          [](offers::Window& window, const QString&) { window.openPage(QStringLiteral("timeline")); }}},
    };
}

}  // namespace vellumtide::desktop::timeline
