#include "qt/app_controller.hpp"

#include "bridge/app.hpp"
#include "logging.hpp"
#include "qt/appsupport.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QStringList>

namespace vellumtide::desktop::qt {

namespace {

constexpr std::string_view log_target = "vellumtide_desktop::bridge::app";

bool is_known_task(const QString& action) {
    static const QStringList known = {"send-clipboard", "send-files", "find-phone", "take-photo",
                                      "open-timeline", "open-settings", "open-guide"};
    return known.contains(action) || action.startsWith("show-me:");
}

}  // namespace

AppController::AppController(QObject* parent) : QObject(parent) {
    bridge::app::set_controller(this);
    for (const auto& action : bridge::app::take_pending_launch_tasks()) {
        QMetaObject::invokeMethod(this, [this, a = QString::fromStdString(action)] { runLaunchTask(a); },
                                  Qt::QueuedConnection);
    }
    // A quit asked for before this object existed takes effect now.
    if (bridge::app::quitting()) QMetaObject::invokeMethod(this, &AppController::quitRequested, Qt::QueuedConnection);
    initServices();
}

void AppController::runLaunchTask(const QString& action) {
    if (!is_known_task(action)) {
        logging::log(log_target, logging::Level::Warn, "unknown jump list task", {{"action", action.toStdString()}});
        return;
    }
    // The features behind the tasks (sending, finding the phone, the camera, the main window's pages) are not
    // in this program yet: the task is noted and the window comes forward.
    logging::log(log_target, logging::Level::Info, "launch task has no feature to run it yet",
                 {{"action", action.toStdString()}});
    emit activateRequested();
}

namespace {

/// Stores `value`; true when it differs from what was there.
template <typename T>
bool store(T& field, const T& value) {
    if (field == value) return false;
    field = value;
    return true;
}

}  // namespace

void AppController::setSystemDark(bool dark) {
    if (store(m_system_dark, dark)) emit systemDarkChanged();
}
void AppController::setReduceMotion(bool reduce) {
    if (store(m_reduce_motion, reduce)) emit reduceMotionChanged();
}
void AppController::setPowerSaver(bool on) {
    if (store(m_power_saver, on)) emit powerSaverChanged();
}
void AppController::setWallpaperColors(const QString& json) {
    if (store(m_wallpaper_colors, json)) emit wallpaperColorsChanged();
}
void AppController::setPhoneColors(const QString& json) {
    if (store(m_phone_colors, json)) emit phoneColorsChanged();
}
void AppController::setShelfOpen(bool open) {
    if (store(m_shelf_open, open)) emit shelfOpenChanged();
}

bool AppController::startMinimized() const {
    const QStringList arguments = QCoreApplication::arguments();
    return arguments.contains(QStringLiteral("--minimized")) || arguments.contains(QStringLiteral("--send-to"));
}

void AppController::trimWorkingSet() { appsupport::trim_working_set(); }

}  // namespace vellumtide::desktop::qt
