// The desktop around the program's windows: the work area, the logs and home folders, and a phone's laser
// pointer, over the program's context.

#include "shell/shell_controller.hpp"

#include "bridge/listeners.hpp"
#include "core_host/core_host.hpp"
#include "qt/engine_parts.hpp"
#include "qt/thread_handle.hpp"
#include "qt/store_value.hpp"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QUrl>

#include <mutex>

namespace vellumtide::desktop::shell {
namespace {

using qt::store;

}  // namespace

ShellController::ShellController(QObject* parent) : QObject(parent) {}

ShellController::ShellController(DesktopContext context, QObject* parent) : QObject(parent) {
    m_context.emplace(std::move(context));
    (void)bridge::listen(m_context->host, state::mask_pc_sharing, qt::QtThreadHandle(this), &refresh);
}

ShellController* ShellController::create(QQmlEngine*, QJSEngine* js) {
    return qt::over_context<ShellController>(js);
}

void ShellController::refresh(ShellController& c) {
    if (!c.m_context) return;
    std::optional<state::RemotePointer> laser;
    {
        auto& shared = c.m_context->host.shared();
        std::lock_guard lock(shared.state_mutex);
        laser = shared.state.remote_pointer;
    }
    // The place first, so the overlay made for the laser opens where it points.
    if (laser) {
        c.setLaserX(laser->x);
        c.setLaserY(laser->y);
    }
    c.setLaserActive(laser.has_value());
}

void ShellController::setLaserActive(bool active) {
    if (store(m_laser_active, active)) Q_EMIT laserActiveChanged();
}
void ShellController::setLaserX(float x) {
    if (store(m_laser_x, x)) Q_EMIT laserXChanged();
}
void ShellController::setLaserY(float y) {
    if (store(m_laser_y, y)) Q_EMIT laserYChanged();
}

QVariantMap ShellController::workArea() const {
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

QString ShellController::homeFolderUrl() const { return QUrl::fromLocalFile(QDir::homePath()).toString(); }

QString ShellController::logsUrl() const {
    if (!m_context) return {};
    return QUrl::fromLocalFile(QString::fromStdString((m_context->host.data_dir() / "logs").string())).toString();
}

}  // namespace vellumtide::desktop::shell
