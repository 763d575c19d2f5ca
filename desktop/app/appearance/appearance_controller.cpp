// The system's appearance, the wallpaper's colours and the phones' colour choices, over the program's context.
// The wallpaper is read on a thread of its own and comes back through the object's handle; every property
// changes on the GUI thread and signals only a change.

#include "appearance/appearance_controller.hpp"

#include "bridge/phone_colors.hpp"
#include "state/state_view.hpp"
#include "base/logging.hpp"
#include "qt/engine_parts.hpp"
#include "qt/json_values.hpp"
#include "qt/thread_handle.hpp"
#include "base/threads.hpp"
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

// None when there is no default registry folder; the caller must then choose its own answer.
std::optional<platform::windows::Registry> registry() {
    auto folder = platform::windows::default_registry_folder();
    if (!folder) return std::nullopt;
    return platform::windows::Registry(*folder);
}

}  // namespace

AppearanceController::AppearanceController(QObject* parent) : QObject(parent) { refreshSystemAppearance(); }

AppearanceController::AppearanceController(DesktopContext context, QObject* parent) : QObject(parent) {
    m_context.emplace(std::move(context));
    refreshSystemAppearance();
    const QtThreadHandle handle(this);
    // The callback runs on the watcher's thread, so it captures the handle and a copy of the
    // values, and touches the object only inside the posted job.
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

// The watcher's answer is not waited for: `refresh` only posts a request, and a changed result
// arrives later through `setDesktopAppearance`.
void AppearanceController::refreshSystemAppearance() {
    m_stand_in = stand_in_appearance();
    if (m_desktop_watcher) m_desktop_watcher->refresh();
    readWallpaperColors();
    refreshPowerAndToasts();
}

void AppearanceController::readWallpaperColors() {
    // Raising the count makes each earlier reading stale. If readings 1 and 2 overlap and 1 ends
    // last, it finds 2 in the counter and drops its colours.
    const std::uint64_t generation = ++*m_wallpaper_generation;
    const QtThreadHandle handle(this);
    // The thread captures shared pointers and a copy of the accent, never `this`, so it can
    // outlive the object and doesn't read `m_desktop` while the GUI thread changes it.
    auto started = threads::spawn_named("wallpaper-colors", [generation, handle, newest = m_wallpaper_generation,
                                                             reader = m_wallpaper_reader, accent = m_desktop.accent] {
        auto colors = reader->read_colors(wallpaper::system_sources(accent));
        if (generation != newest->load()) return;
        // No seed empties the colours: the theme goes back to its own seed.
        (void)handle.post([generation, json = colors ? q(*colors) : QString()](QObject& object) {
            static_cast<AppearanceController&>(object).publishWallpaperColors(generation, json);
        });
    });
    if (!started) {
        logging::log(log_target, logging::Level::Warn, "can't start reading the wallpaper's colors",
                     {{"error", started.error().message()}});
    }
}

void AppearanceController::publishWallpaperColors(std::uint64_t generation, const QString& json) {
    // Checked again on the GUI thread, because a newer reading may have begun after the thread's
    // own check and before this job ran.
    if (generation != m_wallpaper_generation->load()) return;
    setWallpaperColors(json);
}

void AppearanceController::refreshPowerAndToasts() {
    m_stand_in.power_saver = stand_in_appearance().power_saver;
    showAppearance();
    const auto reg = registry();
    // Without a registry toasts count as enabled, and the short circuit keeps the empty `reg` from
    // being dereferenced.
    setToastsEnabled(!reg || platform::windows::toasts_enabled(*reg, toast_app_id));
}

void AppearanceController::setDesktopAppearance(const DesktopAppearance& desktop) {
    // Compared before `m_desktop` is overwritten. The wallpaper is read again only for a new
    // accent, and only after the assignment, because the reading copies the accent from
    // `m_desktop`.
    const bool new_accent = desktop.accent != m_desktop.accent;
    m_desktop = desktop;
    showAppearance();
    if (new_accent) readWallpaperColors();
}

void AppearanceController::showAppearance() {
    const ShownAppearance shown = shown_appearance(m_desktop, m_stand_in);
    setSystemDark(shown.dark);
    setReduceMotion(shown.reduce_motion);
    setPowerSaver(shown.power_saver);
}

void AppearanceController::refreshToastsEnabled() { refreshPowerAndToasts(); }

void AppearanceController::refreshPhoneColors() {
    if (!m_context) return;
    std::vector<state::DeviceEntry> devices;
    {
        auto& shared = m_context->state().shared();
        // The lock covers only the copy. Building the JSON and signalling happen after it is
        // released, so handlers of `phoneColorsChanged` don't run under the state's mutex.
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
// Parsed before it is stored, so the comparison is between values: the same colours with other
// spacing or key order signal nothing.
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
