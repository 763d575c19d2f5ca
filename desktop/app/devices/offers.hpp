#pragma once
// What the shells offer of this feature. The paired phones: syncing them, a phone's page, its quick toggles,
// ringing it, its storage and the copied link opened on it.

#include "bridge/app.hpp"
#include "devices/device_work.hpp"
#include "bridge/utilities.hpp"
#include "core_host/core_host.hpp"
#include "devices/devices_controller.hpp"
#include "offers/registry.hpp"
#include "palette/catalogue.hpp"
#include "offers/window.hpp"
#include "palette/palette_run.hpp"
#include "qt/engine_parts.hpp"
#include "core_host/request_clients.hpp"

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

[[nodiscard]] inline command_palette::PaletteEntry sync_palette_row(const command_palette::RowContext& c) {
    return {{}, c.tr("Sync now"), c.tr("Reconnect paired phones and refresh notifications and media"), "Actions",
            "refresh", {}, {}, "sync now reconnect refresh devices status", 70};
}

[[nodiscard]] inline command_palette::PaletteEntry ring_palette_row(const command_palette::RowContext& c) {
    const auto& d = *c.phone;
    return {{}, c.tr("Find my phone"), c.tr("Make %1 ring at full volume", {d.name}), "Actions", "ring",
            command_palette::offline_badge(d), {}, "find my phone ring locate alarm lost " + d.name, 92};
}

[[nodiscard]] inline command_palette::PaletteEntry other_ring_palette_row(const command_palette::RowContext& c) {
    const auto& d = *c.phone;
    return {{}, c.tr("Find %1", {d.name}), c.tr("Make phone ring at full volume"), "Actions", "ring",
            command_palette::offline_badge(d), {}, "find my phone ring locate " + d.name, 66};
}

[[nodiscard]] inline command_palette::PaletteEntry storage_palette_row(const command_palette::RowContext& c) {
    const auto& d = *c.phone;
#if defined(__linux__)
    return {{}, c.tr("Browse phone storage in the file manager"),
            c.tr("Open %1's folder in the file manager", {d.name}),
#else
    return {{}, c.tr("Browse phone storage in File Explorer"),
            c.tr("Open %1's Cloud Files folder in Explorer", {d.name}),
#endif
            "Actions", "folder", d.name, {}, "browse phone storage files explorer folder drive " + d.name, 74};
}

/// The copied link's row follows what the clipboard holds that opens on the phone.
[[nodiscard]] inline command_palette::PaletteEntry link_palette_row(const command_palette::RowContext& c) {
    using command_palette::HandoffTarget;
    command_palette::PaletteEntry link{{}, {}, {}, "Actions", "globe", {}, {}, {}, 78};
    const std::optional<HandoffTarget> target = c.sources.clipboard_handoff_target();
    if (!target) {
        link.title = c.tr("Open copied link on phone");
        link.subtitle = "Send a web URL, video with timestamp, or map location on your clipboard to your phone";
        link.badge = "Handoff";
        link.keywords = "open copied link url browser web video youtube map address handoff phone";
        return link;
    }
    link.subtitle = target->label;
    switch (target->kind) {
    case HandoffTarget::Kind::Link:
        link.title = c.tr("Open copied link on phone");
        link.badge = "Handoff";
        link.keywords = "open copied link url browser web share handoff phone";
        break;
    case HandoffTarget::Kind::Video:
        link.title = c.tr("Continue copied video on phone");
        link.badge = c.tr("Handoff \u00B7 Video");
        link.keywords = "open copied link video youtube timestamp watch continue handoff phone";
        break;
    case HandoffTarget::Kind::Map:
        link.title = c.tr("Open copied location in Maps on phone");
        link.badge = c.tr("Handoff \u00B7 Map");
        link.keywords = "open copied link map location address directions geo handoff phone";
        break;
    }
    return link;
}

[[nodiscard]] inline offers::FeatureOffers offers() {
    return {
        .feature = "devices",
        .palette = {{"action:sync_now",
                     [](const palette::PaletteRun& run) {
                         if (!run.node) return;
                         run.notice(palette::tr_palette("Syncing devices…"));
                         run.host->spawn(bridge::app::sync_task(client_of<core::requests::NodeClient>(*run.host)));
                     },
                     {.place = command_palette::RowPlace::Pc, .order = 20, .make = &sync_palette_row}},
                    {"action:open_link",
                     [](const palette::PaletteRun& run) {
                         if (auto* area = palette_devices(run)) area->openCopiedLink();
                     },
                     {.place = command_palette::RowPlace::PhoneFree, .order = 40, .make = &link_palette_row}},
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
                         run.host->spawn(bridge::app::ring_task(*run.app, phone, true,
                                                                client_of<core::requests::NodeClient>(*run.host)));
                     },
                     {.place = command_palette::RowPlace::PrimaryFirst,
                      .order = 20,
                      .make = &ring_palette_row,
                      .make_other = &other_ring_palette_row}},
                    {"action:phone_storage:",
                     [](const palette::PaletteRun& run) {
                         if (auto* area = palette_devices(run))
                             area->openPhoneStorage(
                                 QString::fromStdString(run.as<command_palette::OnPhone>().device.to_string()));
                     },
                     {.place = command_palette::RowPlace::PrimaryMore, .order = 50, .make = &storage_palette_row}}},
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
