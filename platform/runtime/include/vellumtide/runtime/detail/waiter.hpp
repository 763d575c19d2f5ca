#pragma once
// Not API: the suspended-task record every waiting primitive of the runtime is built on.
//
// A waiter can be ended by exactly one party: the primitive granting it (a value, a permit, a wake-up),
// a cancellation token, or the waiting task itself abandoning the wait (Asio cancellation, or its frame
// being destroyed). The first one to claim it wins; the others see the claim and step aside. This is
// what keeps values and permits from being lost when a grant and a cancellation race on two threads.

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace vellumtide::platform::runtime::detail {

class CancellationState;

/// Always owned through a shared_ptr (`wake` keeps it alive while it signals).
class Waiter : public std::enable_shared_from_this<Waiter> {
public:
    Waiter();
    ~Waiter();
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;
    Waiter(Waiter&&) = delete;
    Waiter& operator=(Waiter&&) = delete;

    /// Claims the waiter for the granting primitive; false when it was claimed before.
    [[nodiscard]] bool try_grant() noexcept;
    /// Claims the waiter for cancellation; false when it was claimed before.
    [[nodiscard]] bool try_cancel() noexcept;
    /// True when the primitive won the claim.
    [[nodiscard]] bool granted() const noexcept;
    /// Ends the current or the next suspension in `wait`; called once, by the party that won the claim.
    void wake();
    /// Suspends until `wake`, registered with `token` (may be null) for the whole wait. Returns false
    /// when Asio cancelled the suspension itself; the caller must then settle the claim.
    boost::asio::awaitable<bool> wait(CancellationState* token);

    /// Set by a granter that grants a failure instead of a value (the channel closed).
    bool grant_closed = false;
    /// Position in the owning primitive's list; guarded by that primitive's lock.
    std::list<Waiter*>::iterator link;
    bool linked = false;
    /// Position in the cancellation token's list; guarded by the token's lock.
    std::list<Waiter*>::iterator token_link;
    bool token_linked = false;

private:
    struct Signal;
    std::atomic<std::uint8_t> m_claim{0};
    std::mutex m_mutex;
    bool m_woken = false;
    std::unique_ptr<Signal> m_signal;
};

/// A waiter that receives (or carries) one value.
template <typename T>
class ValueWaiter : public Waiter {
public:
    std::optional<T> value;
};

/// First-come, first-served list of waiters; its owner's lock guards every call.
class WaitList {
public:
    void push_back(Waiter& waiter) {
        waiter.link = m_list.insert(m_list.end(), &waiter);
        waiter.linked = true;
    }
    void remove(Waiter& waiter) {
        if (waiter.linked) {
            m_list.erase(waiter.link);
            waiter.linked = false;
        }
    }
    /// Unlinks and claims the oldest waiter that can still be granted; null when there is none. The caller
    /// hands it its value and calls `wake`.
    [[nodiscard]] Waiter* grant_next() {
        while (!m_list.empty()) {
            Waiter* waiter = m_list.front();
            m_list.pop_front();
            waiter->linked = false;
            if (waiter->try_grant()) {
                return waiter;
            }
        }
        return nullptr;
    }
    /// Grants and wakes every waiter, oldest first; `prepare` runs on each before its wake-up.
    template <typename Prepare>
    void grant_all(Prepare&& prepare) {
        while (Waiter* waiter = grant_next()) {
            prepare(*waiter);
            waiter->wake();
        }
    }
    [[nodiscard]] bool empty() const noexcept { return m_list.empty(); }
    [[nodiscard]] std::size_t size() const noexcept { return m_list.size(); }

private:
    std::list<Waiter*> m_list;
};

/// Shared state of a cancellation token and its place in the token tree.
class CancellationState : public std::enable_shared_from_this<CancellationState> {
public:
    CancellationState() = default;
    CancellationState(const CancellationState&) = delete;
    CancellationState& operator=(const CancellationState&) = delete;

    /// Cancels this state and, after its own waiters, every child state that still exists.
    void cancel();
    [[nodiscard]] bool is_cancelled() const noexcept { return m_cancelled.load(std::memory_order_acquire); }
    /// Registers a waiter; when the state is already cancelled the waiter is claimed and woken at once.
    void add(Waiter& waiter);
    void remove(Waiter& waiter);
    /// A new state that is cancelled with this one (at once when this one already is).
    [[nodiscard]] std::shared_ptr<CancellationState> make_child();

private:
    std::mutex m_mutex;
    std::atomic<bool> m_cancelled{false};
    std::list<Waiter*> m_waiters;
    std::vector<std::weak_ptr<CancellationState>> m_children;
    std::size_t m_prune_at = 16;
};

/// Runs a function when a scope is left, unless released.
template <typename F>
class ScopeExit {
public:
    explicit ScopeExit(F f) : m_f(std::move(f)) {}
    ~ScopeExit() {
        if (m_armed) {
            m_f();
        }
    }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    void release() noexcept { m_armed = false; }

private:
    F m_f;
    bool m_armed = true;
};

/// The common wait of every primitive: `waiter` is already in `list` (both under `mutex`). Returns true when
/// the primitive granted it; false when it was cancelled by the token or abandoned. An abandoned waiter is
/// unlinked, or, when a grant had already reached it, `give_back` runs under `mutex` so nothing is lost.
/// An exception from the suspension (Asio's "cancelled before waiting") settles the claim the same way.
/// Every argument is an lvalue owned by the caller's frame: no temporary has to survive the suspension.
template <typename GiveBack>
boost::asio::awaitable<bool> await_grant(std::mutex& mutex, WaitList& list, Waiter& waiter, CancellationState* token,
                                         GiveBack& give_back) {
    bool woken = false;
    {
        ScopeExit abandon{[&] {
            std::lock_guard lock(mutex);
            if (waiter.try_cancel()) {
                list.remove(waiter);
            } else if (waiter.granted()) {
                give_back(waiter);
            } else {
                list.remove(waiter);
            }
        }};
        woken = co_await waiter.wait(token);
        if (woken) {
            abandon.release();
        }
    }
    if (!woken) {
        co_return false;
    }
    if (waiter.granted()) {
        co_return true;
    }
    std::lock_guard lock(mutex);
    list.remove(waiter);
    co_return false;
}

}  // namespace vellumtide::platform::runtime::detail
