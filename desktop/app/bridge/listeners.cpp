#include "bridge/listeners.hpp"

#include "core_host/core_host.hpp"

#include <atomic>
#include <memory>

namespace vellumtide::desktop::bridge {
namespace {

/// One queued refresh. Released unrun (its object went before delivery) it clears the pending flag, so the
/// next notification finds the object gone and the core host drops the listener instead of keeping it as
/// "refresh already queued" forever.
struct QueuedRefresh {
    std::shared_ptr<std::atomic<bool>> pending;
    RefreshFn refresh;
    bool ran = false;

    QueuedRefresh(std::shared_ptr<std::atomic<bool>> p, RefreshFn r) : pending(std::move(p)), refresh(std::move(r)) {}
    QueuedRefresh(QueuedRefresh&&) noexcept = default;
    QueuedRefresh(const QueuedRefresh&) = delete;
    QueuedRefresh& operator=(const QueuedRefresh&) = delete;
    QueuedRefresh& operator=(QueuedRefresh&&) = delete;
    ~QueuedRefresh() {
        if (pending && !ran) pending->store(false);
    }

    void operator()(QObject& object) {
        ran = true;
        // Cleared first, so a change published while the refresh reads the state queues the next one.
        pending->store(false);
        refresh(object);
    }
};

}  // namespace

std::function<bool()> refresh_listener(qt::QtThreadHandle handle, RefreshFn refresh) {
    auto pending = std::make_shared<std::atomic<bool>>(false);
    return [pending, refresh = std::move(refresh), handle = std::move(handle)] {
        // A refresh that is queued and has not started will read this change too.
        if (pending->exchange(true)) return true;
        const auto status = handle.post(QueuedRefresh(pending, refresh));
        return status == qt::QueueStatus::Posted;
    };
}

bool listen(const core_host::StateView& state, core_host::ChangeMask mask, qt::QtThreadHandle handle,
            RefreshFn refresh) {
    auto listener = refresh_listener(std::move(handle), std::move(refresh));
    // Fills the object from the current state without waiting for a change.
    if (!listener()) return false;
    state.listen(mask, std::move(listener));
    return true;
}

bool listen(core_host::CoreHost& host, core_host::ChangeMask mask, qt::QtThreadHandle handle, RefreshFn refresh) {
    return listen(host.state_view(), mask, std::move(handle), std::move(refresh));
}

}  // namespace vellumtide::desktop::bridge
