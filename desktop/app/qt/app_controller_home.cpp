// The home page, sending files from the desktop and the transfers: the controller's part.

#include "qt/app_controller.hpp"

#include "clipboard/send.hpp"
#include "palette/program_palette.hpp"
#include "shelf/shelf_controller.hpp"

#include "bridge/app.hpp"
#include "bridge/home_summary.hpp"
#include "bridge/utilities.hpp"
#include "core_host.hpp"
#include "qt/appsupport.hpp"

#include "vellumtide/core/node/requests/phone_actions.hpp"

namespace vellumtide::desktop::qt {

void AppController::sendPcClipboard(const QString& device) {
    const auto id = protocol::DeviceId::from_str(device.toStdString());
    if (!id) return;
    if (auto* host = bridge::app::host()) clipboard::send_to_phone(*host, *id);
}

QVariantMap AppController::homeSummary(const QString& device) const {
    return bridge::app::home_summary(device.toStdString());
}

void AppController::watchHomeSummary(const QString& device) {
    const auto id = protocol::DeviceId::from_str(device.trimmed().toLower().toStdString());
    bridge::app::watch_home_summary(id ? std::optional(*id) : std::nullopt);
    // The palette's actions are for the phone the home page shows; a hidden page keeps the one it showed last.
    if (id) command_palette::set_home_device(id->to_string());
}

void AppController::bumpHomeSummaryRevision() {
    // Wraps as the 32-bit counter it is; QML only compares it with its last value.
    m_home_summary_revision = static_cast<int>(static_cast<std::uint32_t>(m_home_summary_revision) + 1U);
    Q_EMIT homeSummaryRevisionChanged();
    if (m_shelf) m_shelf->refreshShelf();
}

}  // namespace vellumtide::desktop::qt
