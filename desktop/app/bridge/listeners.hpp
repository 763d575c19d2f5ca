#pragma once
// Change listeners of the bridge objects: each registration turns a burst of core-host notifications into at
// most one refresh queued onto the object's GUI thread. The refresh reads the newest state when it runs.

#include "qt/thread_handle.hpp"
#include "state/state_view.hpp"

#include <QObject>

#include <functional>

namespace vellumtide::desktop::core_host {
class CoreHost;  // core_host.hpp
}

namespace vellumtide::desktop::bridge {

/// Copies the core host's state into one bridge object; on the GUI thread.
using RefreshFn = std::function<void(QObject&)>;

/// The listener closure of one registration: queues `refresh` onto the handle's object unless one is
/// already queued and not yet started. Answers false once the object is gone or the post was refused.
[[nodiscard]] std::function<bool()> refresh_listener(qt::QtThreadHandle handle, RefreshFn refresh);

/// Queues the first refresh at once, then registers the listener with `state` under `mask`. Nothing is
/// registered when the object is already gone (false).
bool listen(const core_host::StateView& state, core_host::ChangeMask mask, qt::QtThreadHandle handle,
            RefreshFn refresh);
/// The same with the state of `host`.
bool listen(core_host::CoreHost& host, core_host::ChangeMask mask, qt::QtThreadHandle handle, RefreshFn refresh);

/// `listen` for a bridge object of type `Object` whose refresh takes it as such.
template <typename Object>
bool listen(const core_host::StateView& state, core_host::ChangeMask mask, qt::QtThreadHandle handle,
            void (*refresh)(Object&)) {
    return listen(state, mask, std::move(handle), [refresh](QObject& object) { refresh(static_cast<Object&>(object)); });
}
template <typename Object>
bool listen(core_host::CoreHost& host, core_host::ChangeMask mask, qt::QtThreadHandle handle,
            void (*refresh)(Object&)) {
    return listen(host, mask, std::move(handle), [refresh](QObject& object) { refresh(static_cast<Object&>(object)); });
}

}  // namespace vellumtide::desktop::bridge
