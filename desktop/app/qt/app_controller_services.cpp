// The controller's services: the system appearance, the screen's work area and the logs folder. Long jobs run on
// threads of their own and come back through the controller's handle; every property changes on the GUI thread
// and signals only a change.

#include "bridge/phone_colors.hpp"
#include "core_host.hpp"
#include "startup.hpp"
#include "vellumtide/core/palette/scheme.hpp"
#include "vellumtide/core/palette/scheme_json.hpp"

#include "qt/app_controller.hpp"

#include "bridge/app.hpp"
#include "wallpaper/wallpaper_colors.hpp"
#include "logging.hpp"
#include "qt/appsupport.hpp"
#include "qt/json_values.hpp"
#include "qt/store_writes.hpp"
#include "qt/thread_handle.hpp"
#include "threads.hpp"

#include "vellumtide/windows/appearance.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QDir>
#include <QUrl>

#include <atomic>
#include <cmath>

namespace vellumtide::desktop::qt {
namespace {

constexpr std::string_view log_target = "vellumtide_desktop::bridge::app";
constexpr std::string_view toast_app_id = "Vellumtide.Desktop";

/// Only the newest wallpaper reader may publish.
std::atomic<std::uint64_t> wallpaper_generation{0};

QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

template <typename T>
bool store(T& field, const T& value) {
    if (field == value) return false;
    field = value;
    return true;
}

std::optional<platform::windows::Registry> registry() {
    auto folder = platform::windows::default_registry_folder();
    if (!folder) return std::nullopt;
    return platform::windows::Registry(*folder);
}

/// Queues `job` with the controller onto its thread; false when it is gone.
template <typename Job>
bool post_to(const QtThreadHandle& handle, Job job) {
    return handle.post([job = std::move(job)](QObject& object) mutable {
               job(static_cast<AppController&>(object));
           }) == QueueStatus::Posted;
}

/// The wallpaper's colour scheme: GNOME's picture, else the desktop's wallpaper value, else the background or
/// the accent colour; none without a seed.
std::optional<std::string> read_wallpaper_colors(wallpaper::ColorReader& reader) {
    return reader.read_colors(wallpaper::system_sources());
}

}  // namespace

void AppController::initServices() {
    refreshSystemAppearance();
    core_host::CoreHost* host = contextHost();
    if (host == nullptr) return;
    const QtThreadHandle handle(this);
    const core_host::Post post = [handle](std::function<void()> job) { return handle.queue(std::move(job)); };
    host->listen(state::mask_devices | state::mask_device_status, post, [this] { refreshPhoneColors(); });
}

// ---- system appearance ----

void AppController::refreshSystemAppearance() {
    if (const auto reg = registry()) {
        setSystemDark(platform::windows::apps_use_dark_theme(*reg));
        setReduceMotion(platform::windows::client_area_animations_off(*reg));
        setPowerSaver(platform::windows::battery_saver_on(*reg));
    } else {
        setSystemDark(false);
        setReduceMotion(false);
        setPowerSaver(false);
    }
    const std::uint64_t generation = ++wallpaper_generation;
    const QtThreadHandle handle(this);
    if (!m_wallpaper_reader) m_wallpaper_reader = std::make_shared<wallpaper::ColorReader>();
    auto started = threads::spawn_named("wallpaper-colors", [generation, handle, reader = m_wallpaper_reader] {
        auto colors = read_wallpaper_colors(*reader);
        if (!colors || generation != wallpaper_generation.load()) return;
        post_to(handle, [generation, json = q(*colors)](AppController& c) { c.publishWallpaperColors(generation, json); });
    });
    if (!started) {
        logging::log(log_target, logging::Level::Warn, "can't start reading the wallpaper's colors",
                     {{"error", started.error().message()}});
    }
    refreshPowerAndToasts();
}

void AppController::publishWallpaperColors(std::uint64_t generation, const QString& json) {
    if (generation != wallpaper_generation.load()) return;
    setWallpaperColors(json);
}

void AppController::refreshPowerAndToasts() {
    const auto reg = registry();
    setPowerSaver(reg && platform::windows::battery_saver_on(*reg));
    setToastsEnabled(!reg || platform::windows::toasts_enabled(*reg, toast_app_id));
}

void AppController::refreshToastsEnabled() { refreshPowerAndToasts(); }

void AppController::setToastsEnabled(bool enabled) {
    if (store(m_services.toasts_enabled, enabled)) Q_EMIT toastsEnabledChanged();
}

void AppController::refreshPhoneColors() {
    core_host::CoreHost* host = contextHost();
    if (host == nullptr) return;
    std::vector<state::DeviceEntry> devices;
    {
        auto& shared = host->shared();
        std::lock_guard lock(shared.state_mutex);
        devices = shared.state.devices;
    }
    setPhoneColors(q(bridge::app::phone_colors_json(devices)));
}

// ---- work area and logs folder ----

QVariantMap AppController::workArea() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return {};
    const QRect logical = screen->availableGeometry();
    if (logical.isEmpty()) return {};
    // In device pixels, as the system reports a work area: the windows divide by their pixel ratio.
    const qreal ratio = screen->devicePixelRatio();
    const QRect area(qRound(logical.x() * ratio), qRound(logical.y() * ratio), qRound(logical.width() * ratio),
                     qRound(logical.height() * ratio));
    QVariantMap map;
    map.insert(QStringLiteral("x"), area.x());
    map.insert(QStringLiteral("y"), area.y());
    map.insert(QStringLiteral("width"), area.width());
    map.insert(QStringLiteral("height"), area.height());
    return map;
}

QString AppController::homeFolderUrl() const { return QUrl::fromLocalFile(QDir::homePath()).toString(); }

QString AppController::logsUrl() const {
    core_host::CoreHost* host = contextHost();
    if (host == nullptr) return {};
    return QUrl::fromLocalFile(QString::fromStdString((host->data_dir() / "logs").string())).toString();
}

}  // namespace vellumtide::desktop::qt
