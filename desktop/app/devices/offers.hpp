#pragma once
// What the shells offer of this feature. The paired phones: syncing them, a phone's page, its quick toggles,
// ringing it, its storage and the copied link opened on it.

#include "shell/registry.hpp"

namespace vellumtide::desktop::devices {

[[nodiscard]] inline shell::FeatureOffers offers() {
    return {
        .feature = "devices",
        .palette = {{"action:sync_now"},
                    {"action:open_link"},
                    {"nav_device:"},
                    {"toggle:"},
                    {"action:ring:"},
                    {"action:phone_storage:"}},
        .tray = {{shell::TrayCommand::FindPhone}, {shell::TrayCommand::OpenCopiedLink}},
        .launch_tasks = {{"find-phone"}},
    };
}

}  // namespace vellumtide::desktop::devices
