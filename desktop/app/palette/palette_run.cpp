// What a feature's palette command is handed to carry it out, over the palette's core host.

#include "palette/palette_run.hpp"

#include "bridge/app.hpp"
#include "core_host/core_host.hpp"
#include "base/i18n.hpp"
#include "base/logging.hpp"
#include "qt/appsupport.hpp"

#include <QQmlEngine>

#include <mutex>
#include <vector>

namespace vellumtide::desktop::palette {
namespace {

constexpr std::string_view log_target = "vellumtide_desktop::bridge::app";

/// The phone's position in `host`'s device list; none when it is not listed (or there is no core host).
std::optional<int> device_index(core_host::CoreHost* host, const protocol::DeviceId& device) {
    // The position is zero-based and true only at the moment of the scan, so the third phone gives
    // 2. The lock ends with the return, and a later change to the list can make the number stale.
    if (host == nullptr) return std::nullopt;
    std::lock_guard lock(host->shared().state_mutex);
    const auto& devices = host->shared().state.devices;
    for (std::size_t i = 0; i < devices.size(); ++i)
        if (devices[i].device == device) return static_cast<int>(i);
    return std::nullopt;
}

}  // namespace

const QJSEngine* PaletteRun::engine() const { return qmlEngine(&palette); }

void PaletteRun::go(QString page) const { outcome.page = std::move(page); }

void PaletteRun::go(QString page, const protocol::DeviceId& device) const {
    outcome.page = std::move(page);
    // This assigns even when the phone is not found, so a device left in the outcome by an earlier
    // call is cleared; the overload without a device leaves it alone. The outcome is held by
    // reference, which lets a const method write to it.
    outcome.device = device_index(host, device);
}

void PaletteRun::notice(std::string text) const {
    if (app != nullptr) app->toast(std::move(text));
}

std::string PaletteRun::device_name(const protocol::DeviceId& device, std::string_view fallback) const {
    if (host == nullptr) return std::string(fallback);
    std::lock_guard lock(host->shared().state_mutex);
    auto name = host->shared().state.device_name(device);
    // An empty name counts as no name. The returned string is built before the lock is released.
    return name && !name->empty() ? *name : std::string(fallback);
}

std::string tr_palette(std::string_view text, std::initializer_list<std::string> args) {
    const std::vector<std::string> filled(args);
    return i18n::fill_args(i18n::tr("CommandPalette", text), filled);
}

void not_supported(bridge::app::AppLink* app, std::string_view feature) {
    // The log entry is written even without an application link; only the toast depends on one.
    logging::log(log_target, logging::Level::Info, "feature isn't part of this build", {{"feature", std::string(feature)}});
    if (app != nullptr) app->toast(qt::appsupport::translate("App", "Not supported on this PC yet."));
}

}  // namespace vellumtide::desktop::palette
