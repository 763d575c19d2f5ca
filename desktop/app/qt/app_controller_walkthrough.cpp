// The welcome page, the walkthrough and the features guide: the controller's part.

#include "core_host.hpp"
#include "qt/app_controller.hpp"
#include "qt/appsupport.hpp"
#include "vellumtide/protocol/device_id.hpp"

#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>
#include <mutex>
#include <variant>

namespace vellumtide::desktop::qt {

void AppController::copyText(const QString& text) {
    if (text.isEmpty()) return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard != nullptr) clipboard->setText(text);
    // The clipboard gives no result of its own: what it holds afterwards tells whether the write took.
    const bool copied = clipboard != nullptr && clipboard->text() == text;
    Q_EMIT toast(QString::fromStdString(
        appsupport::translate("App", copied ? "Copied to clipboard." : "Could not copy to the clipboard.")));
}

bool AppController::deviceOnline(const QString& device) const {
    const auto id = protocol::DeviceId::from_str(device.toStdString());
    auto* host = core_host::try_get();
    if (!id || host == nullptr) return false;
    auto& shared = host->shared();
    std::lock_guard lock(shared.state_mutex);
    const auto& devices = shared.state.devices;
    const auto found = std::ranges::find_if(devices, [&](const auto& entry) { return entry.device == *id; });
    return found != devices.end() && std::holds_alternative<core::node::LinkConnected>(found->link);
}

}  // namespace vellumtide::desktop::qt
