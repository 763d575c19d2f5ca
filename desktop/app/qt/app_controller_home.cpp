// The home page, sending files from the desktop and the transfers: the controller's part.

#include "qt/app_controller.hpp"

#include "bridge/app.hpp"
#include "bridge/home_summary.hpp"
#include "bridge/utilities.hpp"
#include "core_host.hpp"
#include "qt/appsupport.hpp"

#include "vellumtide/core/node/requests/phone_actions.hpp"

#include <QClipboard>
#include <QGuiApplication>

namespace vellumtide::desktop::qt {
namespace {

QString tr_home(std::string_view text) { return QString::fromStdString(appsupport::translate("App", text)); }

}  // namespace

void AppController::sendPcClipboard(const QString& device) {
    const auto id = protocol::DeviceId::from_str(device.toStdString());
    if (!id) return;
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const QString text = clipboard != nullptr ? clipboard->text() : QString();
    if (text.isEmpty()) {
        bridge::app::toast(tr_home("The clipboard is empty.").toStdString());
        return;
    }
    auto node = core_host::try_node();
    if (!node) return;
    std::string name;
    if (auto* host = bridge::app::host()) {
        std::lock_guard lock(host->shared().state_mutex);
        name = host->shared().state.device_name(*id).value_or(id->short_form());
    }
    core_host::spawn(bridge::app::send_clipboard_task(
        std::move(node), *id, text.toStdString(),
        tr_home("Sent text to %1.").arg(QString::fromStdString(name)).toStdString()));
}

QString AppController::homeSummary(const QString& device) const {
    return QString::fromStdString(bridge::app::home_summary_json(device.toStdString()));
}

void AppController::watchHomeSummary(const QString& device) {
    const auto id = protocol::DeviceId::from_str(device.trimmed().toLower().toStdString());
    bridge::app::watch_home_summary(id ? std::optional(*id) : std::nullopt);
}

void AppController::bumpHomeSummaryRevision() {
    // Wraps as the 32-bit counter it is; QML only compares it with its last value.
    m_home_summary_revision = static_cast<int>(static_cast<std::uint32_t>(m_home_summary_revision) + 1U);
    Q_EMIT homeSummaryRevisionChanged();
    refreshShelfItems(*this);
}

}  // namespace vellumtide::desktop::qt
