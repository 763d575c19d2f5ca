#pragma once
// What the shells offer of this feature. A photo or a scan taken with the phone and pasted here.

#include "shell/registry.hpp"

namespace vellumtide::desktop::continuity_camera {

[[nodiscard]] inline shell::FeatureOffers offers() {
    return {
        .feature = "continuityCamera",
        .palette = {{"action:continuity_photo"}, {"action:continuity_scan"}},
        .rows = {{"continuityCamera"}},
        .tray = {{shell::TrayCommand::TakePhoto}, {shell::TrayCommand::ScanDocument}},
        .launch_tasks = {{"take-photo"}},
    };
}

}  // namespace vellumtide::desktop::continuity_camera
