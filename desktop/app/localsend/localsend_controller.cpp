// The LocalSend switch, whether this PC receives, the nearby LocalSend devices, and the refresh that asks the
// network again, over the program's context.

#include "localsend/localsend_controller.hpp"

#include "bridge/app.hpp"
#include "bridge/listeners.hpp"
#include "core_host.hpp"
#include "qt/engine_parts.hpp"
#include "qt/thread_handle.hpp"

#include "vellumtide/core/node/localsend_service.hpp"
#include "vellumtide/core/requests/queries.hpp"

#include <QVariantMap>

#include <mutex>
#include <vector>

namespace vellumtide::desktop::localsend {
namespace {

using qt::QtThreadHandle;

// A device without a model gives "".
QVariantList peer_rows(const std::vector<core::requests::LocalSendPeer>& peers) {
    QVariantList out;
    out.reserve(static_cast<qsizetype>(peers.size()));
    for (const auto& p : peers) {
        out.append(QVariantMap{
            {QStringLiteral("alias"), QString::fromStdString(p.alias)},
            {QStringLiteral("deviceModel"), QString::fromStdString(p.device_model.value_or(""))},
            {QStringLiteral("deviceType"), QString::fromStdString(p.device_type)},
            {QStringLiteral("fingerprint"), QString::fromStdString(p.fingerprint)},
            {QStringLiteral("id"), QString::fromStdString(protocol::DeviceId(p.id).to_string())},
            {QStringLiteral("ip"), QString::fromStdString(p.ip)},
            {QStringLiteral("port"), static_cast<int>(p.port)},
            {QStringLiteral("protocol"), QString::fromStdString(p.protocol)},
        });
    }
    return out;
}

}  // namespace

LocalSendController::LocalSendController(QObject* parent) : QObject(parent) {}

LocalSendController::LocalSendController(DesktopContext context, QObject* parent) : QObject(parent) {
    m_context.emplace(std::move(context));
}

LocalSendController* LocalSendController::create(QQmlEngine*, QJSEngine* js) {
    if (const auto context = qt::part_of<const DesktopContext>(js, qt::context_part))
        return new LocalSendController(*context);
    return new LocalSendController();
}

void LocalSendController::listen() {
    if (m_listening || !m_context) return;
    m_listening = bridge::listen(m_context->host, state::mask_localsend | state::mask_core_status,
                                 QtThreadHandle(this), &sync);
}

bool LocalSendController::localsendEnabled() {
    listen();
    return m_enabled;
}

bool LocalSendController::localsendReceiving() {
    listen();
    return m_receiving;
}

QVariantList LocalSendController::localsendPeers() {
    listen();
    return m_peers;
}

void LocalSendController::setLocalsendPeers(const QVariantList& rows) {
    listen();
    if (m_peers == rows) return;
    m_peers = rows;
    Q_EMIT localsendPeersChanged();
}

void LocalSendController::sync(LocalSendController& controller) {
    bool enabled = false;
    bool receiving = false;
    std::vector<core::requests::LocalSendPeer> peers;
    const auto node = controller.m_context ? controller.m_context->node() : nullptr;
    if (node) {
        const auto records = controller.m_context->host.records();
        if (const auto service = core::node::localsend_service(records)) {
            enabled = service->enabled();
            receiving = service->receiving();
        }
        // The snapshot is taken under the node's lock only, before the state's lock below.
        peers = core::requests::localsend_peers(*node, records);
    }
    if (controller.m_context) {
        auto& shared = controller.m_context->host.shared();
        std::lock_guard lock(shared.state_mutex);
        shared.state.localsend_devices.clear();
        for (const auto& p : peers) shared.state.localsend_devices.push_back({p.alias, p.id});
    }
    auto rows = peer_rows(peers);
    if (controller.m_enabled != enabled) {
        controller.m_enabled = enabled;
        Q_EMIT controller.localsendEnabledChanged();
    }
    if (controller.m_receiving != receiving) {
        controller.m_receiving = receiving;
        Q_EMIT controller.localsendReceivingChanged();
    }
    if (controller.m_peers != rows) {
        controller.m_peers = std::move(rows);
        Q_EMIT controller.localsendPeersChanged();
    }
}

void LocalSendController::toggleLocalsend(bool enabled) {
    if (m_context && m_context->node()) {
        if (auto set = core::node::set_localsend_enabled(m_context->host.records(), enabled); !set) {
            m_context->host.app().toast(bridge::request_error_text(set.error()));
        }
    }
    sync(*this);
}

void LocalSendController::refreshLocalsend() {
    if (m_context && m_context->node()) core::requests::refresh_localsend(m_context->host.records());
    sync(*this);
}

}  // namespace vellumtide::desktop::localsend
