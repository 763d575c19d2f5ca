#pragma once
// What the shells offer of this feature. Synced folders, phone and PC.

#include "shell/registry.hpp"

namespace vellumtide::desktop::folder_sync {

[[nodiscard]] inline shell::FeatureOffers offers() {
    return {
        .feature = "folderSync",
        .palette = {{"action:sync_folders"}},
    };
}

}  // namespace vellumtide::desktop::folder_sync
