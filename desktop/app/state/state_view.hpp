#pragma once
// What a feature sees of the application state: the record behind its mutex, the listeners woken when bits of
// it change, and a feature's own listeners. The core host keeps the state and hands out views of it, so a
// feature made over the context reads and changes the state without the rest of the host.

#include "state/app_state.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vellumtide::desktop::core_host {

using state::AppState;
using state::ChangeMask;

/// One user-interface object's registration: the bits it shows and a refresh that queues onto the GUI
/// thread, returning false once its object is gone (the registration is then dropped).
struct Listener {
    ChangeMask mask = 0;
    std::function<bool()> refresh;
};

/// Queues a job onto a user-interface object's thread; false once the object is gone or the post failed.
using Post = std::function<bool(std::function<void()>)>;

/// A listener's refresh closure that keeps at most one refresh of its object waiting: while one is queued
/// and has not started, further calls cost nothing. The queued job clears the flag before it refreshes, so a
/// change landing during the refresh queues one more. Returns what `post` returns (true while one waits).
[[nodiscard]] std::function<bool()> coalescing_refresh(Post post, std::function<void()> refresh);

/// The listener list and the application state, each behind its own mutex. A writer changes the state under
/// its mutex, releases it, then calls `notify`: the state mutex is never held while the listener one is taken.
struct CoreShared {
    std::mutex listeners_mutex;
    std::vector<Listener> listeners;
    std::mutex state_mutex;
    AppState state;
};

/// A view of one host's state and listeners; copies see the same. Any thread.
class StateView {
public:
    explicit StateView(std::shared_ptr<CoreShared> shared) : m_shared(std::move(shared)) {}

    /// The record and its mutex, with the listener list.
    [[nodiscard]] CoreShared& shared() const { return *m_shared; }
    /// Wakes every listener whose bits meet `mask`; one whose refresh reports its object gone is dropped.
    void notify(ChangeMask mask) const;
    void listen(ChangeMask mask, std::function<bool()> refresh) const;
    /// Registers a coalescing listener and queues its object's first refresh at once; registers nothing when
    /// the object is already gone. GUI thread.
    void listen(ChangeMask mask, Post post, std::function<void()> refresh) const;

private:
    std::shared_ptr<CoreShared> m_shared;
};

}  // namespace vellumtide::desktop::core_host
