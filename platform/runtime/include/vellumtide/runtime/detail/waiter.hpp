#pragma once
// Not API: the suspended-task record every waiting primitive of the runtime is built on.
//
// A waiter can be ended by exactly one party: the primitive granting it (a value, a permit, a wake-up),
// a cancellation token, or the waiting task itself abandoning the wait (Asio cancellation, or its frame
// being destroyed). The first one to claim it wins; the others see the claim and step aside. This is
// what keeps values and permits from being lost when a grant and a cancellation race on two threads.

#include <pthread.h>

#include <atomic>
#include <cstddef>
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
class WaitRegistry;

/// Lives wherever the waiting task keeps it, usually in its coroutine frame: whoever wakes it touches it for
/// the last time before the task can resume, so no shared ownership is needed.
class Waiter {
public:
    Waiter() = default;
    ~Waiter() = default;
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
    /// Ends the current or the next suspension in `wait`; called once, by the party that won the claim, with or
    /// without the primitive's lock held. Never touches the waiter after the waiting task may resume.
    void wake();
    /// Suspends until `wake`, registered with `token` (may be null) for the whole wait. Returns false when Asio
    /// cancelled the suspension itself; the caller must then settle the claim.
    boost::asio::awaitable<bool> wait(CancellationState* token);
    /// Returns once the party that won the claim has finished waking: before a waiter it did not claim itself is
    /// destroyed without having been resumed (its task abandoned the wait at the moment it was granted).
    void wait_until_woken() const noexcept;

    /// Set by a granter that grants a failure instead of a value (the channel closed).
    bool grant_closed = false;
    /// Place in the owning primitive's list; guarded by that primitive's lock.
    Waiter* prev = nullptr;
    Waiter* next = nullptr;
    bool linked = false;
    /// Position in the cancellation token's list; guarded by the token's lock.
    std::list<Waiter*>::iterator token_link;
    bool token_linked = false;

    /// Not API: the suspended task's completion handler, kept in the waiter itself.
    class Pending {
    public:
        /// Moves the handler out and posts it to its executor; the waiter is not touched afterwards.
        virtual void post(std::atomic<std::uint8_t>& state, std::uint8_t last) = 0;
        /// Moves the handler out and destroys it, and with it the suspended task.
        virtual void discard() = 0;

    protected:
        ~Pending() = default;
    };
    static constexpr std::size_t pending_size = 48;

private:
    friend class WaitRegistry;
    struct Initiation;
    struct OnCancel;

    // Settles a waiter that has been suspended: the handler goes back to its executor unless shutdown took it.
    void complete_suspended();

    std::atomic<std::uint8_t> m_claim{0};
    std::atomic<std::uint8_t> m_state{0};
    std::atomic<bool> m_abandoned{false};
    // Guarded by the registry shard's lock while the task is suspended.
    WaitRegistry* m_registry = nullptr;
    Waiter* m_registry_prev = nullptr;
    Waiter* m_registry_next = nullptr;
    bool m_registered = false;
    Pending* m_pending = nullptr;
    alignas(std::max_align_t) unsigned char m_storage[pending_size];
};

/// A mutex that spins for a moment before it sleeps. The queues hold their lock for a few dozen instructions,
/// while sending a contending thread to sleep and waking it costs two system calls and a context switch.
class AdaptiveMutex {
public:
    AdaptiveMutex() = default;
    ~AdaptiveMutex() { pthread_mutex_destroy(&m_mutex); }
    AdaptiveMutex(const AdaptiveMutex&) = delete;
    AdaptiveMutex& operator=(const AdaptiveMutex&) = delete;

    void lock() noexcept { pthread_mutex_lock(&m_mutex); }
    [[nodiscard]] bool try_lock() noexcept { return pthread_mutex_trylock(&m_mutex) == 0; }
    void unlock() noexcept { pthread_mutex_unlock(&m_mutex); }

private:
    pthread_mutex_t m_mutex = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
};

/// A waiter that receives (or carries) one value.
template <typename T>
class ValueWaiter : public Waiter {
public:
    std::optional<T> value;
};

/// First-come, first-served list of waiters, linked through the waiters themselves (no allocation); its
/// owner's lock guards every call.
class WaitList {
public:
    void push_back(Waiter& waiter) {
        waiter.prev = m_tail;
        waiter.next = nullptr;
        (m_tail ? m_tail->next : m_head) = &waiter;
        m_tail = &waiter;
        waiter.linked = true;
        ++m_size;
    }
    void remove(Waiter& waiter) {
        if (!waiter.linked) {
            return;
        }
        (waiter.prev ? waiter.prev->next : m_head) = waiter.next;
        (waiter.next ? waiter.next->prev : m_tail) = waiter.prev;
        waiter.prev = waiter.next = nullptr;
        waiter.linked = false;
        --m_size;
    }
    /// Unlinks and claims the oldest waiter that can still be granted; null when there is none. The caller
    /// hands it its value and calls `wake`, under the lock or after releasing it.
    [[nodiscard]] Waiter* grant_next() {
        while (m_head != nullptr) {
            Waiter* waiter = m_head;
            remove(*waiter);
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
    [[nodiscard]] bool empty() const noexcept { return m_head == nullptr; }
    [[nodiscard]] std::size_t size() const noexcept { return m_size; }

private:
    Waiter* m_head = nullptr;
    Waiter* m_tail = nullptr;
    std::size_t m_size = 0;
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
template <typename Mutex, typename GiveBack>
boost::asio::awaitable<bool> await_grant(Mutex& mutex, WaitList& list, Waiter& waiter, CancellationState* token,
                                         GiveBack& give_back) {
    bool woken = false;
    {
        ScopeExit abandon{[&] {
            bool claimed_here = false;
            {
                std::lock_guard lock(mutex);
                if (waiter.try_cancel()) {
                    claimed_here = true;
                    list.remove(waiter);
                } else if (waiter.granted()) {
                    give_back(waiter);
                } else {
                    list.remove(waiter);
                }
            }
            // A granter that wakes after releasing the lock may still be on its way: the waiter lives on
            // until it is done.
            if (!claimed_here) {
                waiter.wait_until_woken();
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
