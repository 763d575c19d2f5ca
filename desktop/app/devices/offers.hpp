#pragma once
// What the shells offer of this feature. The paired phones: syncing them, a phone's page, its quick toggles,
// ringing it, its storage and the copied link opened on it.

#include "bridge/app.hpp"
#include "devices/device_work.hpp"
#include "bridge/utilities.hpp"
#include "core_host.hpp"
#include "devices/devices_controller.hpp"
#include "offers/registry.hpp"
#include "offers/window.hpp"
#include "palette/palette_run.hpp"
#include "qt/engine_parts.hpp"
#include "request_clients.hpp"

#include <mutex>
#include <optional>

namespace vellumtide::desktop::devices {

/// The device area the palette's commands open things in; none outside the program's engine.
[[nodiscard]] inline DevicesController* palette_devices(const palette::PaletteRun& run) {
    return qt::singleton_of<DevicesController>(&run.palette);
}

/// Sets one of the phone's quick toggles from the palette; `devices` is the device area told of a refusal, none
/// tells nobody.
inline void run_toggle(core_host::CoreHost* host, const command_palette::Toggle& toggle, DevicesController* devices) {
    namespace cp = command_palette;
    auto toggles = host != nullptr ? client_of<core::toggles::Client>(*host) : nullptr;
    if (!toggles) return;
    std::optional<protocol::PhoneToggles> snapshot;
    {
        std::lock_guard lock(host->shared().state_mutex);
        const auto& toggles = host->shared().state.phone_toggles;
        if (const auto found = toggles.find(toggle.device); found != toggles.end()) snapshot = found->second;
    }
    auto plan = cp::plan_toggle(toggle, snapshot);
    // Shown at once; the task puts the phone's own report back if the phone refuses.
    state::ChangeMask mask = 0;
    if (snapshot) {
        std::lock_guard lock(host->shared().state_mutex);
        mask = host->shared().state.set_phone_toggles(toggle.device, cp::with_toggle(*snapshot, toggle, plan));
    }
    if (mask != 0) host->notify(mask);
    host->app().toast(plan.toast);
    std::optional<qt::QtThreadHandle> told;
    if (devices != nullptr) told.emplace(devices);
    host->spawn(bridge::app::phone_toggle_task(*host, std::move(toggles), toggle.device, toggle.name,
                                               std::move(plan.value), std::move(told), nullptr));
}

[[nodiscard]] inline offers::FeatureOffers offers() {
    return {
        .feature = "devices",
        .palette = {{"action:sync_now",
                     [](const palette::PaletteRun& run) {
                         if (!run.node) return;
                         run.notice(palette::tr_palette("Syncing devices…"));
                         run.host->spawn(bridge::app::sync_task(client_of<core::node::Client>(*run.host)));
                     }},
                    {"action:open_link",
                     [](const palette::PaletteRun& run) {
                         if (auto* area = palette_devices(run)) area->openCopiedLink();
                     }},
                    {"nav_device:",
                     [](const palette::PaletteRun& run) {
                         run.go(QStringLiteral("home"));
                         run.outcome.device = run.as<command_palette::NavDevice>().index;
                     }},
                    {"toggle:",
                     [](const palette::PaletteRun& run) {
                         run_toggle(run.host, run.as<command_palette::Toggle>(), palette_devices(run));
                     }},
                    {"action:ring:",
                     [](const palette::PaletteRun& run) {
                         if (!run.node) return;
                         const auto& phone = run.as<command_palette::OnPhone>().device;
                         run.notice(palette::tr_palette("Ringing %1…", {run.device_name(phone, "your phone")}));
                         run.host->spawn(bridge::app::ring_task(run.host->app(), phone, true,
                                                                client_of<core::node::Client>(*run.host)));
                     }},
                    {"action:phone_storage:",
                     [](const palette::PaletteRun& run) {
                         if (auto* area = palette_devices(run))
                             area->openPhoneStorage(
                                 QString::fromStdString(run.as<command_palette::OnPhone>().device.to_string()));
                     }}},
        // Finding a phone from the tray reads the host's phones before it reaches the window.
        .tray = {{offers::TrayCommand::FindPhone},
                 {offers::TrayCommand::OpenCopiedLink,
                  [](offers::Window& window) {
                      if (auto* area = window.devices()) area->openCopiedLink();
                  }}},
        .launch_tasks = {{"find-phone", false,
                          [](offers::Window& window, const QString&) {
                              if (const auto phone = window.connectedPhoneOrNotice())
                                  window.coreHost()->app().ring_phone(*phone, true);
                          }}},
    };
}

}  // namespace vellumtide::desktop::devices
