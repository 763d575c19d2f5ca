// The home page, sending files from the desktop and the transfers: the controller's part.

#include "qt/app_controller.hpp"

#include "bridge/app.hpp"
#include "core_host.hpp"
#include "qt/appsupport.hpp"

#include "vellumtide/core/node/requests/phone_actions.hpp"

#include <QClipboard>
#include <QGuiApplication>

namespace vellumtide::desktop::qt {
namespace {

QString tr_home(std::string_view text) { return QString::fromStdString(appsupport::translate("App", text)); }

boost::asio::awaitable<void> send_clipboard_task(std::shared_ptr<core::node::Node> node, protocol::DeviceId device,
                                                 std::string text, std::string name) {
    auto sending = core::node::requests::send_clipboard_text(std::move(node), device, std::move(text), std::nullopt,
                                                             std::nullopt);
    auto sent = co_await std::move(sending);
    if (!sent) {
        bridge::app::toast(bridge::request_error_text(sent.error()));
        co_return;
    }
    if (!bridge::app::notify_offline_queued(device, std::nullopt))
        bridge::app::toast(tr_home("Sent text to %1.").arg(QString::fromStdString(name)).toStdString());
}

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
    core_host::spawn(send_clipboard_task(std::move(node), *id, text.toStdString(), std::move(name)));
}

}  // namespace vellumtide::desktop::qt
