#pragma once
// What the shells offer of this feature. The paired phones: syncing them, a phone's page, its quick toggles,
// ringing it, its storage and the copied link opened on it.

#include "bridge/app.hpp"
#include "core_host.hpp"
#include "devices/devices_controller.hpp"
#include "qt/app_controller.hpp"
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
        // Finding a phone from the tray reads the host's phones before it reaches the window.
        .tray = {{shell::TrayCommand::FindPhone},
                 {shell::TrayCommand::OpenCopiedLink,
                  [](qt::AppController& app) {
                      if (auto* area = app.devices()) area->openCopiedLink();
                  }}},
        .launch_tasks = {{"find-phone", false,
                          [](qt::AppController& app, const QString&) {
                              if (const auto phone = app.connectedPhoneOrNotice())
                                  app.coreHost()->app().ring_phone(*phone, true);
                          }}},
    };
}

}  // namespace vellumtide::desktop::devices
