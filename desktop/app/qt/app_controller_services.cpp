// The controller's services: the features guide's reader, the highlight, the system appearance, the screen's
// work area and the logs folder, update checks and installation, the Connection Doctor, and the data kept
// on this PC with its clean-up. Long jobs run on threads of their own (or the core's blocking pool) and come
// back through the controller's handle; every property changes on the GUI thread and signals only a change.

#include "bridge/phone_colors.hpp"
#include "core_host.hpp"
#include "retention/data_retention.hpp"
#include "startup.hpp"
#include "vellumtide/core/palette/scheme.hpp"
#include "vellumtide/core/palette/scheme_json.hpp"

#include "qt/app_controller.hpp"
#include "pairing/qr_path.hpp"

#include "messages/conversations.hpp"

#include "bridge/app.hpp"
#include "doctor/doctor.hpp"
#include "wallpaper/wallpaper_colors.hpp"
#include "guide/guide_docs.hpp"
#include "logging.hpp"
#include "qt/appsupport.hpp"
#include "qt/json_values.hpp"
#include "qt/store_writes.hpp"
#include "qt/thread_handle.hpp"
#include "threads.hpp"
#include "updater/updater.hpp"

#include "vellumtide/windows/appearance.hpp"

#include <boost/asio/post.hpp>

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

/// Doubles compare with `!=`, so a NaN always counts as a change.
bool store_double(double& field, double value) {
    if (!(field != value)) return false;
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
std::optional<std::string> read_wallpaper_colors() { return wallpaper::read_colors(wallpaper::system_sources()); }

/// Recomputes the data summary on the core's blocking pool and stores it on the controller's thread.
void update_data_retention_summary(const QtThreadHandle& handle) {
    core_host::CoreHost* host = core_host::try_get();
    if (host == nullptr) return;
    boost::asio::post(host->runtime().blocking_executor(), [host, handle] {
        const QVariantMap summary = retention::to_map(retention::compute(*host));
        post_to(handle, [summary](AppController& c) { c.setDataRetentionSummary(summary); });
    });
}

}  // namespace

void AppController::initServices() {
    if (const auto reg = registry()) {
        // Only the installed copy can replace itself, and only from a release feed the settings name.
        if (store(m_services.can_update, install::running_installed_copy(*reg) && updater::feed_configured()))
            Q_EMIT canUpdateChanged();
    }
    refreshSystemAppearance();
    core_host::CoreHost* host = core_host::try_get();
    if (host == nullptr) return;
    const QtThreadHandle handle(this);
    const core_host::Post post = [handle](std::function<void()> job) { return handle.queue(std::move(job)); };
    host->listen(state::mask_retention, post, [this] { refreshDataRetention(); });
    host->listen(state::mask_update, post, [this] { refreshUpdateVersion(); });
    refreshUpdateVersion();
    host->listen(state::mask_devices | state::mask_device_status, post, [this] { refreshPhoneColors(); });
}

// ---- guide documents and highlight ----

void AppController::openGuideDoc(const QString& name) {
    const guide::GuideDoc& doc = guide::find(name.toStdString());
    const QString title = q(i18n::tr("Guide", doc.title));
    const QString body = q(i18n::tr("Guide", doc.body));
    if (store(m_services.guide_doc_title, title)) Q_EMIT guideDocTitleChanged();
    if (store(m_services.guide_doc_body, body)) Q_EMIT guideDocBodyChanged();
    if (store(m_services.guide_doc_open, true)) Q_EMIT guideDocOpenChanged();
}

void AppController::closeGuideDoc() {
    if (store(m_services.guide_doc_open, false)) Q_EMIT guideDocOpenChanged();
}

void AppController::setGuideDocOpen(bool open) {
    if (store(m_services.guide_doc_open, open)) Q_EMIT guideDocOpenChanged();
}

void AppController::setGuideDocTitle(const QString& title) {
    if (store(m_services.guide_doc_title, title)) Q_EMIT guideDocTitleChanged();
}

void AppController::setGuideDocBody(const QString& body) {
    if (store(m_services.guide_doc_body, body)) Q_EMIT guideDocBodyChanged();
}

void AppController::setHighlightTarget(const QString& target) {
    if (target.isEmpty()) {
        clearHighlight();
    } else {
        triggerHighlight(target);
    }
}

void AppController::triggerHighlight(const QString& target) {
    // Targets starting with "__" would be the main window's own commands (a size, a picture saved to a path):
    // a task or page could then have the program write a file wherever it names. Never set from here.
    if (target.startsWith(QStringLiteral("__"))) return;
    if (store(m_services.highlight_target, target)) Q_EMIT highlightTargetChanged();
}

void AppController::clearHighlight() {
    if (store(m_services.highlight_target, QString())) Q_EMIT highlightTargetChanged();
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
    auto started = threads::spawn_named("wallpaper-colors", [generation, handle] {
        auto colors = read_wallpaper_colors();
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

void AppController::setCanUpdate(bool can) {
    if (store(m_services.can_update, can)) Q_EMIT canUpdateChanged();
}

void AppController::setUpdateVersion(const QString& version) {
    if (store(m_services.update_version, version)) Q_EMIT updateVersionChanged();
}

void AppController::refreshPhoneColors() {
    core_host::CoreHost* host = core_host::try_get();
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

namespace {

/// The download page's code, worked out once.
const qr::PathResult& apk_qr() {
    static const qr::PathResult code = qr::render_path(AppController::apk_page_url).value_or(qr::PathResult{});
    return code;
}

}  // namespace

QString AppController::apkQrSvg() const { return QString::fromStdString(apk_qr().path); }

int AppController::apkQrSize() const { return apk_qr().width; }

QString AppController::apkQrPath() const {
    const int n = apk_qr().width;
    if (n <= 0) return {};
    const QString size = QString::number(n);
    const QString svg = QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 %1 %1' shape-rendering='crispEdges'>"
                                       "<rect width='%1' height='%1' fill='white'/><path d='%2' fill='black'/></svg>")
                            .arg(size, apkQrSvg());
    return QStringLiteral("data:image/svg+xml;utf8,") + svg;
}

QString AppController::homeFolderUrl() const { return QUrl::fromLocalFile(QDir::homePath()).toString(); }

QString AppController::logsUrl() const {
    core_host::CoreHost* host = core_host::try_get();
    if (host == nullptr) return {};
    return QUrl::fromLocalFile(QString::fromStdString((host->data_dir() / "logs").string())).toString();
}

// ---- updates ----

void AppController::setUpdateBusy(bool busy) {
    if (store(m_services.update_busy, busy)) Q_EMIT updateBusyChanged();
}
void AppController::setUpdateProgress(double progress) {
    if (store_double(m_services.update_progress, progress)) Q_EMIT updateProgressChanged();
}
void AppController::setUpdateStatus(const QString& status) {
    if (store(m_services.update_status, status)) Q_EMIT updateStatusChanged();
}

void AppController::refreshUpdateVersion() {
    if (store(m_services.update_version, q(updater::pending_label()))) Q_EMIT updateVersionChanged();
}

void AppController::checkForUpdates() {
    if (m_services.update_busy) return;  // one check at a time
    setUpdateBusy(true);
    threads::spawn([handle = QtThreadHandle(this)] {
        std::optional<std::string> message;
        try {
            message = updater::check_and_notify(true);
        } catch (...) {
            message = updater::check_failed_text();
        }
        std::optional<QString> text;
        if (message) text = q(*message);
        post_to(handle, [text](AppController& c) { c.updateCheckFinished(text); });
    });
}

void AppController::updateCheckFinished(const std::optional<QString>& message) {
    setUpdateBusy(false);
    if (message) Q_EMIT toast(*message);
}

void AppController::installUpdate() {
    const auto handle = bridge::app::controller_thread();
    if (!handle) return;
    if (!post_to(*handle, [](AppController& c) { c.beginUpdateDownload(); })) {
        logging::log(log_target, logging::Level::Warn, "can't start the update");
    }
}

void AppController::beginUpdateDownload() {
    if (m_services.update_busy) return;  // a second press while an update runs starts nothing
    setUpdateBusy(true);
    setUpdateProgress(-1);
    setUpdateStatus(q(updater::downloading_text()));
    threads::spawn([handle = QtThreadHandle(this)] {
        const auto failure = updater::download_and_install([&handle](std::string status, double progress) {
            post_to(handle, [s = q(status), progress](AppController& c) { c.updateDownloadProgress(s, progress); });
        });
        std::optional<QString> text;
        if (failure) text = q(*failure);
        post_to(handle, [text](AppController& c) { c.updateInstallOutcome(text); });
    });
}

void AppController::updateDownloadProgress(const QString& status, double progress) {
    setUpdateProgress(progress);
    setUpdateStatus(status);
}

void AppController::updateInstallOutcome(const std::optional<QString>& failure) {
    if (!failure) {
        // The installer runs and replaces this program: the bar stays busy until then.
        setUpdateProgress(-1);
        setUpdateStatus(q(updater::installing_text()));
        return;
    }
    setUpdateBusy(false);
    setUpdateProgress(-1);
    setUpdateStatus(QString());
    Q_EMIT toast(*failure);
}

// ---- Connection Doctor ----

void AppController::setDoctorBusy(bool busy) {
    if (store(m_services.doctor_busy, busy)) Q_EMIT doctorBusyChanged();
}

void AppController::runDoctor() {
    Q_EMIT doctorRequested();
    spawnDoctor(std::nullopt);
}

void AppController::doctorFix(const QString& fix) { spawnDoctor(fix.toStdString()); }

void AppController::spawnDoctor(std::optional<std::string> fix) {
    if (m_services.doctor_busy) return;  // one run at a time; a fix asked for meanwhile is dropped
    setDoctorBusy(true);
    auto started = threads::spawn_named(
        "doctor", [runner = doctor::runner(), fix = std::move(fix), handle = QtThreadHandle(this)] {
            const QString checks = q(runner(fix));
            post_to(handle, [checks](AppController& c) { c.doctorFinished(checks); });
        });
    if (!started) setDoctorBusy(false);
}

void AppController::doctorFinished(const QString& checks_json) {
    if (store(m_services.doctor_checks, json_list(checks_json))) Q_EMIT doctorChecksChanged();
    setDoctorBusy(false);
    if (std::exchange(m_services.doctor_again, false)) spawnDoctor(std::nullopt);
}

void AppController::networkChanged() {
    if (m_services.doctor_checks.isEmpty()) return;  // never run: nothing shown to bring up to date
    if (m_services.doctor_busy) {
        m_services.doctor_again = true;
        return;
    }
    spawnDoctor(std::nullopt);
}

// ---- stored data ----

void AppController::setDataRetentionSummary(const QVariantMap& summary) {
    if (store(m_services.data_retention_summary, summary)) Q_EMIT dataRetentionSummaryChanged();
}

void AppController::refreshDataRetention() { update_data_retention_summary(QtThreadHandle(this)); }

namespace {

/// Runs one clean-up off the GUI thread with the process's core host (nothing without one), then `then` with
/// what it did on the controller's thread.
template <typename Clear, typename Then>
void clean_up(AppController& controller, Clear clear, Then then) {
    core_host::CoreHost* host = core_host::try_get();
    if (host == nullptr) return;
    write_off_gui<AppController>(*host, QtThreadHandle(&controller),
                                 [host, clear = std::move(clear)] { return clear(*host); }, std::move(then));
}

}  // namespace

void AppController::clearNotificationHistory() {
    clean_up(*this, retention::clear_notification_history,
             [](AppController& c, const retention::Cleared&) { c.refreshDataRetention(); });
}

void AppController::clearMessageCache() {
    clean_up(
        *this,
        [](core_host::CoreHost& host) {
            auto cleared = retention::clear_message_cache(host);
            messages::clear_cache(host);
            return cleared;
        },
        [](AppController& c, const retention::Cleared& cleared) {
            if (cleared.failure) Q_EMIT c.toast(q(*cleared.failure));
            c.refreshDataRetention();
        });
}

void AppController::clearPhotoThumbnails() {
    clean_up(*this, retention::clear_photo_thumbnails,
             [](AppController& c, const retention::Cleared&) { c.refreshDataRetention(); });
}

void AppController::clearReceivedFileHistory() {
    clean_up(*this, retention::clear_received_file_history, [](AppController& c, const retention::Cleared& cleared) {
        if (cleared.failure) Q_EMIT c.toast(q(*cleared.failure));
        c.refreshDataRetention();
    });
}

void AppController::clearEverything() {
    clean_up(*this, retention::clear_everything, [](AppController& c, const retention::Cleared& cleared) {
        c.refreshDataRetention();
        Q_EMIT c.toast(cleared.failure ? q(*cleared.failure) : QStringLiteral("Cleared all local history and caches"));
    });
}

}  // namespace vellumtide::desktop::qt
