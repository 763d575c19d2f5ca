// The controller's LocalSend part: the switch, whether this PC receives, the nearby LocalSend devices, and
// the refresh that asks the network again.

#include "qt/app_controller.hpp"

#include "bridge/app.hpp"
#include "bridge/listeners.hpp"
#include "core_host.hpp"

#include "vellumtide/core/node/localsend_service.hpp"
#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/node/requests/queries.hpp"

#include <QVariantList>
#include <QVariantMap>

namespace vellumtide::desktop::qt {
namespace {

// A device without a model gives "".
QVariantList peer_rows(const std::vector<core::node::requests::LocalSendPeer>& peers) {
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

// Subscribes on demand: the three property getters call this first, so the state listener is added
// when one of them is first read.
void AppController::listenLocalsend() {
    if (m_localsend.listening) return;
    // Without a host the flag stays false, and so it does when `listen` reports failure; the next
    // getter call then tries again. Once it is true, later calls return at once and no second
    // listener is added.
    if (auto* host = bridge::app::host()) {
        m_localsend.listening = bridge::listen(*host, state::mask_localsend | state::mask_core_status,
                                               QtThreadHandle(this), &syncLocalsend);
    }
}

// Returns the stored value without asking the node; `syncLocalsend` is what brings it up to date.
bool AppController::localsendEnabled() {
    listenLocalsend();
    return m_localsend.enabled;
}

bool AppController::localsendReceiving() {
    listenLocalsend();
    return m_localsend.receiving;
}

QVariantList AppController::localsendPeers() {
    listenLocalsend();
    return m_localsend.peers;
}

// Reads the node first, then fills the shared device list, then the properties. Static with the
// controller as argument, so that it can be handed to `listen` as a plain function. Without a node
// the defaults stand: both flags become false and both lists empty.
void AppController::syncLocalsend(AppController& controller) {
    bool enabled = false;
    bool receiving = false;
    std::vector<core::node::requests::LocalSendPeer> peers;
    const auto node = core_host::try_node();
    if (node) {
        if (const auto service = core::node::localsend_service(*node)) {
            enabled = service->enabled();
            receiving = service->receiving();
        }
        // The snapshot is taken under the node's lock only, before the state's lock below.
        peers = core::node::requests::localsend_peers(*node);
    }
    if (auto* host = core_host::try_get()) {
        auto& shared = host->shared();
        // Held to the end of this block only, so the signals below are emitted with the lock
        // released and their handlers may take it.
        std::lock_guard lock(shared.state_mutex);
        shared.state.localsend_devices.clear();
        for (const auto& p : peers) shared.state.localsend_devices.push_back({p.alias, p.id});
    }
    auto rows = peer_rows(peers);
    auto& s = controller.m_localsend;
    // Each value is stored before its signal, so a handler that reads the property back gets the
    // new one. An unchanged value signals nothing.
    if (s.enabled != enabled) {
        s.enabled = enabled;
        Q_EMIT controller.localsendEnabledChanged();
    }
    if (s.receiving != receiving) {
        s.receiving = receiving;
        Q_EMIT controller.localsendReceivingChanged();
    }
    // Lists compare row by row in order: the same devices in another order count as a change.
    if (s.peers != rows) {
        s.peers = std::move(rows);
        Q_EMIT controller.localsendPeersChanged();
    }
}

void AppController::toggleLocalsend(bool enabled) {
    if (auto node = core_host::try_node()) {
        if (auto set = core::node::set_localsend_enabled(*node, enabled); !set) {
            bridge::app::toast(bridge::request_error_text(set.error()));
        }
    }
    // Runs after a refused request too, so the properties follow what the service reports, not the
    // value asked for.
    syncLocalsend(*this);
}

void AppController::refreshLocalsend() {
    if (auto node = core_host::try_node()) core::node::requests::refresh_localsend(*node);
    syncLocalsend(*this);
}

}  // namespace vellumtide::desktop::qt
