// Whether a phone can wake this PC, from the adapters the network watch keeps in the application state.

#include "network/wake_controller.hpp"

#include "bridge/listeners.hpp"
#include "qt/engine_parts.hpp"
#include "qt/thread_handle.hpp"
#include "qt/store_value.hpp"

#include <mutex>

namespace vellumtide::desktop::network {
namespace {

using qt::store;

}  // namespace

WakeController::WakeController(QObject* parent) : QObject(parent) {}

// The context is stored before listening starts, because refresh does nothing without one.
WakeController::WakeController(DesktopContext context, QObject* parent) : QObject(parent) {
    m_context.emplace(std::move(context));
    (void)bridge::listen(m_context->state(), state::mask_core_status, qt::QtThreadHandle(this), &refresh);
}

WakeController* WakeController::create(QQmlEngine*, QJSEngine* js) {
    return qt::over_context<WakeController>(js);
}

void WakeController::refresh(WakeController& c) {
    if (!c.m_context) return;
    std::optional<state::WakeAdapter> adapter;
    {
        // The adapter is copied out and the lock released before the setters run: they emit
        // signals, and a directly connected handler that read the state would lock the same mutex
        // again.
        auto& shared = c.m_context->state().shared();
        std::lock_guard lock(shared.state_mutex);
        if (!shared.state.wake_adapters.empty()) adapter = shared.state.wake_adapters.front();
    }
    // The values change one after another, each with its own signal. When the last adapter goes, a
    // handler of the first signal sees an empty name while the state may still read "enabled"; it
    // becomes "none" in the next call.
    c.setWakeAdapter(adapter ? QString::fromStdString(adapter->name) : QString());
    c.setWakeState(adapter ? QString::fromStdString(adapter->wake) : QStringLiteral("none"));
    c.setWakeWired(adapter && adapter->wired);
}

void WakeController::setWakeAdapter(const QString& value) {
    if (store(m_adapter, value)) Q_EMIT wakeAdapterChanged();
}
void WakeController::setWakeState(const QString& value) {
    if (store(m_state, value)) Q_EMIT wakeStateChanged();
}
void WakeController::setWakeWired(bool value) {
    if (store(m_wired, value)) Q_EMIT wakeWiredChanged();
}

}  // namespace vellumtide::desktop::network
