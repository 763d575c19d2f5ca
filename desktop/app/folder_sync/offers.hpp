/*
 * Gives the command palette a row that starts a folder sync pass and shows the outcome as a toast.
 * `palette_row` makes the row's texts, and `offers` ties it to the handler that runs when it is
 * chosen. The handler looks the feature up at that moment and reports the action as not supported
 * when it isn't there.
 */
#pragma once
// What the shells offer of this feature. Synced folders, phone and PC.

#include "bridge/app.hpp"
#include "folder_sync/folder_sync.hpp"
#include "offers/registry.hpp"
#include "palette/catalogue.hpp"
#include "palette/palette_run.hpp"
#include "qt/appsupport.hpp"

namespace vellumtide::desktop::folder_sync {

[[nodiscard]] inline command_palette::PaletteEntry palette_row(const command_palette::RowContext& c) {
    return {{}, c.tr("Sync folders now"), c.tr("Copy what changed in your synced folders, phone and PC"), "Actions",
            "folder", {}, {}, "sync folders now folder sync files phone pc copy", 69};
}

[[nodiscard]] inline offers::FeatureOffers offers() {
    return {
        .feature = "folderSync",
        .palette = {{"action:sync_folders",
                     [](const palette::PaletteRun& run) {
                         if (auto sync = run.part<Feature>(qml_part)) {
                             // `app` is copied into the callback because `run` is only borrowed
                             // for the handler's call, while the summary arrives later on the
                             // feature's thread.
                             sync->sync_now([app = run.app](const SyncSummary& summary) {
                                 const auto translate = [](std::string_view where, std::string_view text) {
                                     return qt::appsupport::translate(where, text);
                                 };
                                 if (app != nullptr) app->toast(notice_text(summary, translate));
                             });
                         } else {
                             palette::not_supported(run.app, "folderSync");
                         }
                     },
                     {.place = command_palette::RowPlace::Pc, .order = 30, .make = &palette_row}}},
    };
}

}  // namespace vellumtide::desktop::folder_sync
