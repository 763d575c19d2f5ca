// The system's appearance, the wallpaper's colours and the phones' colour choices, over the program's context.
// The wallpaper is read on a thread of its own and comes back through the object's handle; every property
// changes on the GUI thread and signals only a change.

#include "appearance/appearance_controller.hpp"

#include "bridge/phone_colors.hpp"
#include "state_view.hpp"
#include "logging.hpp"
#include "qt/engine_parts.hpp"
#include "qt/json_values.hpp"
#include "qt/thread_handle.hpp"
#include "threads.hpp"
#include "wallpaper/wallpaper_colors.hpp"
#include "qt/store_value.hpp"

#include "vellumtide/windows/appearance.hpp"

#include <mutex>
#include <string_view>
#include <vector>

namespace vellumtide::desktop::appearance {
namespace {

using qt::QtThreadHandle;

constexpr std::string_view log_target = "vellumtide_desktop::bridge::app";
constexpr std::string_view toast_app_id = "Vellumtide.Desktop";

QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

using qt::store;

std::optional<platform::windows::Registry> registry() {
    auto folder = platform::windows::default_registry_folder();
    if (!folder) return std::nullopt;
    return platform::windows::Registry(*folder);
}

/// The wallpaper's colour scheme: GNOME's picture, else the desktop's wallpaper value, else the background or
/// the accent colour; none without a seed.
std::optional<std::string> read_wallpaper_colors(wallpaper::ColorReader& reader) {
    return reader.read_colors(wallpaper::system_sources());
}

}  // namespace

AppearanceController::AppearanceController(QObject* parent) : QObject(parent) { refreshSystemAppearance(); }

AppearanceController::AppearanceController(DesktopContext context, QObject* parent) : QObject(parent) {
    m_context.emplace(std::move(context));
    refreshSystemAppearance();
    const QtThreadHandle handle(this);
    m_desktop_watcher = DesktopAppearanceWatcher::start([handle](const DesktopAppearance& desktop) {
        (void)handle.post([desktop](QObject& object) {
            static_cast<AppearanceController&>(object).setDesktopAppearance(desktop);
        });
    });
    const core_host::Post post = [handle](std::function<void()> job) { return handle.queue(std::move(job)); };
    m_context->state().listen(state::mask_devices | state::mask_device_status, post, [this] { refreshPhoneColors(); });
}

AppearanceController* AppearanceController::create(QQmlEngine*, QJSEngine* js) {
    return qt::engine_singleton<AppearanceController>(js, [js] { return qt::over_context<AppearanceController>(js); });
}

void AppearanceController::refreshSystemAppearance() {
    if (const auto reg = registry()) {
        m_stand_in.dark = platform::windows::apps_use_dark_theme(*reg);
        m_stand_in.reduce_motion = platform::windows::client_area_animations_off(*reg);
    } else {
        m_stand_in.dark = false;
        m_stand_in.reduce_motion = false;
    }
    if (m_desktop_watcher) m_desktop_watcher->refresh();
    const std::uint64_t generation = ++*m_wallpaper_generation;
    const QtThreadHandle handle(this);
    auto started = threads::spawn_named("wallpaper-colors", [generation, handle, newest = m_wallpaper_generation,
                                                             reader = m_wallpaper_reader] {
        auto colors = read_wallpaper_colors(*reader);
        if (!colors || generation != newest->load()) return;
        (void)handle.post([generation, json = q(*colors)](QObject& object) {
            static_cast<AppearanceController&>(object).publishWallpaperColors(generation, json);
        });
    });
    if (!started) {
        logging::log(log_target, logging::Level::Warn, "can't start reading the wallpaper's colors",
                     {{"error", started.error().message()}});
    }
    refreshPowerAndToasts();
}

void AppearanceController::publishWallpaperColors(std::uint64_t generation, const QString& json) {
    if (generation != m_wallpaper_generation->load()) return;
    setWallpaperColors(json);
}

void AppearanceController::refreshPowerAndToasts() {
    const auto reg = registry();
    m_stand_in.power_saver = reg && platform::windows::battery_saver_on(*reg);
    showAppearance();
    setToastsEnabled(!reg || platform::windows::toasts_enabled(*reg, toast_app_id));
}

void AppearanceController::setDesktopAppearance(const DesktopAppearance& desktop) {
    m_desktop = desktop;
    showAppearance();
}

void AppearanceController::showAppearance() {
    setSystemDark(m_desktop.dark.value_or(m_stand_in.dark.value_or(false)));
    setReduceMotion(m_desktop.reduce_motion.value_or(m_stand_in.reduce_motion.value_or(false)));
    setPowerSaver(m_desktop.power_saver.value_or(m_stand_in.power_saver.value_or(false)));
}

void AppearanceController::refreshToastsEnabled() { refreshPowerAndToasts(); }

void AppearanceController::refreshPhoneColors() {
    if (!m_context) return;
    std::vector<state::DeviceEntry> devices;
    {
        auto& shared = m_context->state().shared();
        std::lock_guard lock(shared.state_mutex);
        devices = shared.state.devices;
    }
    setPhoneColors(q(bridge::app::phone_colors_json(devices)));
}

void AppearanceController::setSystemDark(bool dark) {
    if (store(m_system_dark, dark)) Q_EMIT systemDarkChanged();
}
void AppearanceController::setReduceMotion(bool reduce) {
    if (store(m_reduce_motion, reduce)) Q_EMIT reduceMotionChanged();
}
void AppearanceController::setPowerSaver(bool on) {
    if (store(m_power_saver, on)) Q_EMIT powerSaverChanged();
}
void AppearanceController::setWallpaperColors(const QString& json) { setWallpaperColors(qt::json_map(json)); }
void AppearanceController::setWallpaperColors(const QVariantMap& colors) {
    if (store(m_wallpaper_colors, colors)) Q_EMIT wallpaperColorsChanged();
}
void AppearanceController::setPhoneColors(const QString& json) { setPhoneColors(qt::json_list(json)); }
void AppearanceController::setPhoneColors(const QVariantList& colors) {
    if (store(m_phone_colors, colors)) Q_EMIT phoneColorsChanged();
}
void AppearanceController::setToastsEnabled(bool enabled) {
    if (store(m_toasts_enabled, enabled)) Q_EMIT toastsEnabledChanged();
}

}  // namespace vellumtide::desktop::appearance
