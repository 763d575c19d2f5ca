#pragma once
// What the shells offer of this feature. This PC's Wake-on-LAN status.

#include "core_host/core_host.hpp"
#include "offers/registry.hpp"
#include "palette/catalogue.hpp"
#include "palette/palette_run.hpp"
#include "presence/pc_sources.hpp"

#include <mutex>
#include <optional>
#include <string>

namespace vellumtide::desktop::network {

/// The Wake-on-LAN status sentence of this PC's first wake-capable adapter.
[[nodiscard]] inline std::string wake_status_text(core_host::CoreHost* host) {
    std::optional<state::WakeAdapter> adapter;
    if (host != nullptr) {
        std::lock_guard lock(host->shared().state_mutex);
        const auto& adapters = host->shared().state.wake_adapters;
        if (!adapters.empty()) adapter = adapters.front();
    }
    if (!adapter) return palette::tr_palette("No physical network adapter found for Wake-on-LAN.");
    if (adapter->wake == "enabled")
        return palette::tr_palette("Wake-on-LAN is ready on %1 (phones can wake this PC).", {adapter->name});
    return palette::tr_palette("Wake-on-LAN on %1 is %2. Check Settings.", {adapter->name, adapter->wake});
}

/// The palette's row: the first wake-capable adapter's state as the application state last read it.
[[nodiscard]] inline command_palette::PaletteEntry palette_row(const command_palette::RowContext& c) {
    const auto& adapters = c.snapshot.wake_adapters;
    std::string status;
    if (adapters.empty()) status = c.tr("Check Wake-on-LAN status in Settings");
    else if (adapters.front().state == "enabled") status = c.tr("Ready on %1", {adapters.front().name});
    else status = adapters.front().name + " (" + adapters.front().state + ")";
    return {{}, "Wake PC", std::move(status), "Actions", "power", "Wake-on-LAN", {},
            "wake pc wake on lan wol power magic packet sleep", 72};
}

[[nodiscard]] inline offers::FeatureOffers offers() {
    return {
        .feature = "wakeOnLan",
        .palette = {{"action:wake_pc",
                     [](const palette::PaletteRun& run) {
                         // An adapter may have come or changed since the last look.
                         if (run.host != nullptr) read_wake_adapters(*run.host);
                         run.notice(wake_status_text(run.host));
                         run.go(QStringLiteral("settings"));
                     },
                     {.place = command_palette::RowPlace::Pc, .order = 10, .make = &palette_row}}},
    };
}

}  // namespace vellumtide::desktop::network
