// The LocalSend switch, whether this PC receives, the nearby LocalSend devices, and the refresh that asks the
// network again, over the program's context.

#include "localsend/localsend_controller.hpp"

#include "bridge/app.hpp"
#include "qt/engine_parts.hpp"
#include "qt/thread_handle.hpp"

#include "vellumtide/core/localsend/localsend_service.hpp"
#include "vellumtide/core/localsend/client.hpp"

#include <QVariantMap>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <memory>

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

// Without a context `listen` does nothing, and the getters return the members as they stand.
LocalSendController::LocalSendController(QObject* parent) : QObject(parent) {}

LocalSendController::LocalSendController(DesktopContext context, QObject* parent) : QObject(parent) {
    m_context.emplace(std::move(context));
}

LocalSendController* LocalSendController::create(QQmlEngine*, QJSEngine* js) {
    return qt::over_context<LocalSendController>(js);
}

// Each getter calls this, so the subscription starts when a property is first read. `m_listening`
// is set only after the first post succeeded; if it failed, the next getter tries again.
void LocalSendController::listen() {
    if (m_listening || !m_context) return;
    const QtThreadHandle handle(this);
    // The first fill is queued as every later one: a getter never signals from inside itself.
    if (handle.post([](QObject& object) { static_cast<LocalSendController&>(object).sync(); }) !=
        qt::QueueStatus::Posted)
        return;
    m_listening = true;
    // One read waits at a time, `peers_batch` after the change that asked for it, on the core's threads; what
    // changes meanwhile is read with it. Only the finished rows cross to the GUI thread.
    struct Batch {
        // Both flags are reached from the listener and from the batch coroutine, which may run on
        // different threads. They are held by a shared pointer because either can outlast this
        // call.
        std::atomic<bool> pending = false;
        std::atomic<bool> gone = false;
    };
    auto batch = std::make_shared<Batch>();
    // The listener gets a copy, so neither it nor the coroutine touches `this`, which may be
    // destroyed in the meantime.
    const DesktopContext context = *m_context;
    m_context->state().listen(state::mask_localsend | state::mask_core_status, [batch, handle, context]() -> bool {
        if (batch->gone) return false;
        // `exchange` returns the old value: the first change finds false and starts a batch, and a
        // second one during the wait finds true and starts nothing.
        if (batch->pending.exchange(true)) return true;
        context.spawn([](std::shared_ptr<Batch> batch, QtThreadHandle handle,
                              DesktopContext context) -> boost::asio::awaitable<void> {
            // `as_tuple` turns a cancelled wait into a value instead of an exception, so the
            // coroutine carries on and `pending` is cleared in any case. Were it left true, no
            // later change would start a batch.
            boost::asio::steady_timer wait(co_await boost::asio::this_coro::executor, peers_batch);
            (void)co_await wait.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
            batch->pending = false;  // a change from here on is read by the next batch
            auto snapshot = read(context);
            const auto posted = handle.post([snapshot = std::move(snapshot)](QObject& object) mutable {
                static_cast<LocalSendController&>(object).apply(std::move(snapshot));
            });
            // A failed post means the controller can't be reached any more; the listener returns
            // false at the next change.
            if (posted != qt::QueueStatus::Posted) batch->gone = true;
        }(batch, handle, context));
        return true;
    });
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
    // An unchanged list emits no signal, so writing back what was just read doesn't make bindings
    // run again.
    if (m_peers == rows) return;
    m_peers = rows;
    Q_EMIT localsendPeersChanged();
}

// Called on the GUI thread by `sync` and on a core thread by a batch, so it uses no member of the
// controller and hands everything over in the snapshot.
LocalSendController::Snapshot LocalSendController::read(const DesktopContext& context) {
    Snapshot snapshot;
    std::vector<core::requests::LocalSendPeer> peers;
    // Without a client the snapshot keeps its defaults and `peers` stays empty, which also empties
    // the shared list below.
    if (const auto localsend = context.client<core::localsend::Client>()) {
        if (const auto service = localsend->localsend_service()) {
            snapshot.enabled = service->enabled();
            snapshot.receiving = service->receiving();
        }
        // The snapshot is taken under the node's lock only, before the state's lock below.
        peers = localsend->localsend_peers();
    }
    {
        // More than a read: the shared device list is replaced as a whole with the peers just
        // fetched. The inner block frees the lock before the rows are built.
        auto& shared = context.state().shared();
        std::lock_guard lock(shared.state_mutex);
        shared.state.localsend_devices.clear();
        for (const auto& p : peers) shared.state.localsend_devices.push_back({p.alias, p.id});
    }
    snapshot.rows = peer_rows(peers);
    return snapshot;
}

// Meant for the GUI thread. Each member is stored before its signal, because a binding that reacts
// calls the getter at once and must find the new value.
void LocalSendController::apply(Snapshot snapshot) {
    if (m_enabled != snapshot.enabled) {
        m_enabled = snapshot.enabled;
        Q_EMIT localsendEnabledChanged();
    }
    if (m_receiving != snapshot.receiving) {
        m_receiving = snapshot.receiving;
        Q_EMIT localsendReceivingChanged();
    }
    if (m_peers != snapshot.rows) {
        m_peers = std::move(snapshot.rows);
        Q_EMIT localsendPeersChanged();
    }
}

void LocalSendController::sync() {
    if (m_context) apply(read(*m_context));
}

// The wanted value is never stored here. After a refusal the toast gives the reason, and `sync`
// reads back what the service really has, so `m_enabled` follows the service and not the click.
void LocalSendController::toggleLocalsend(bool enabled) {
    if (const auto localsend = m_context ? m_context->client<core::localsend::Client>() : nullptr) {
        if (auto set = localsend->set_localsend_enabled(enabled); !set) {
            m_context->app().toast(bridge::request_error_text(set.error()));
        }
    }
    sync();
}

void LocalSendController::refreshLocalsend() {
    if (const auto localsend = m_context ? m_context->client<core::localsend::Client>() : nullptr)
        localsend->refresh_localsend();
    // Shows what is known right now; devices that answer later arrive through the listener once
    // the state reports a change.
    sync();
}

}  // namespace vellumtide::desktop::localsend
