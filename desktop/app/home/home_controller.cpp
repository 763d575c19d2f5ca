// The home page's digest, the phone it shows and the clipboard it sends, over the program's context.

#include "home/home_controller.hpp"

#include "home/home_summary.hpp"
#include "clipboard/send_clipboard.hpp"
#include "offers/window.hpp"
#include "palette/program_palette.hpp"
#include "qt/engine_parts.hpp"
#include "qt/store_value.hpp"

#include <cstdint>

namespace vellumtide::desktop::home {

HomeController::HomeController(QObject* parent) : QObject(parent) {}

HomeController::HomeController(DesktopContext context, QObject* parent) : QObject(parent) {
    m_context.emplace(std::move(context));
}

HomeController* HomeController::create(QQmlEngine*, QJSEngine* js) {
    return qt::engine_singleton<HomeController>(js, [js] { return qt::over_context<HomeController>(js); });
}

void HomeController::setHomeSummaryRevision(int revision) {
    qt::store(m_revision, revision, this, &HomeController::homeSummaryRevisionChanged);
}

void HomeController::bumpHomeSummaryRevision() {
    // Wraps as the 32-bit counter it is; QML only compares it with its last value.
    m_revision = static_cast<int>(static_cast<std::uint32_t>(m_revision) + 1U);
    Q_EMIT homeSummaryRevisionChanged();
}

void HomeController::sendPcClipboard(const QString& device) {
    if (!m_context) return;
    const auto id = protocol::DeviceId::from_str(device.toStdString());
    if (!id) return;
    clipboard::send_to_phone(m_context->host, *id);
}

QVariantMap HomeController::homeSummary(const QString& device) const {
    if (!m_context) return {};
    return home::home_summary(m_context->host, device.toStdString());
}

void HomeController::watchHomeSummary(const QString& device) {
    if (!m_context) return;
    const auto id = protocol::DeviceId::from_str(device.trimmed().toLower().toStdString());
    home::watch_home_summary(m_context->host, id ? std::optional(*id) : std::nullopt);
    // The palette's actions are for the phone the home page shows; a hidden page keeps the one it showed last.
    if (!id) return;
    auto* window = offers::window_of(qt::singleton_as<offers::Window>(this));
    if (auto* commands = window != nullptr ? window->programPalette() : nullptr)
        commands->set_home_device(id->to_string());
}

}  // namespace vellumtide::desktop::home
