/*
 * Keeps a time that moves only when told, so timed coroutines run without real waiting. Sleepers
 * are held by deadline; advance_to steps from one deadline to the next, wakes those due and calls
 * settle so their tasks can run before time goes on. run_until_idle drains an io_context and can
 * serve as that step. Sleeps share State with the clock and may outlast it.
 */
#include "vellumtide/runtime/virtual_clock.hpp"

#include <vector>

#include "vellumtide/runtime/detail/waiter.hpp"

namespace vellumtide::platform::runtime {

namespace asio = boost::asio;

struct VirtualClock::State {
    mutable std::mutex mutex;
    time_point now;
    // Equal deadlines keep their insertion order, so sleepers of one deadline wake first come, first served.
    std::multimap<time_point, detail::Waiter*> sleepers;
};

VirtualClock::VirtualClock(time_point start) : m_state(std::make_shared<State>()) { m_state->now = start; }

VirtualClock::~VirtualClock() = default;

Clock::time_point VirtualClock::now() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->now;
}

std::size_t VirtualClock::sleepers() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->sleepers.size();
}

std::optional<Clock::time_point> VirtualClock::next_deadline() const {
    std::lock_guard lock(m_state->mutex);
    if (m_state->sleepers.empty()) {
        return std::nullopt;
    }
    return m_state->sleepers.begin()->first;
}

bool VirtualClock::sleeps_until(time_point deadline) const {
    std::lock_guard lock(m_state->mutex);
    return m_state->sleepers.contains(deadline);
}

asio::awaitable<std::expected<void, RuntimeError>> VirtualClock::sleep_until(time_point deadline) {
    return run_sleep(m_state, deadline, std::nullopt);
}

asio::awaitable<std::expected<void, RuntimeError>> VirtualClock::sleep_until(time_point deadline,
                                                                            const CancellationToken& token) {
    return run_sleep(m_state, deadline, token);
}

// The state and token come by value because the coroutine may outlive the clock and the caller's
// token.
asio::awaitable<std::expected<void, RuntimeError>> VirtualClock::run_sleep(std::shared_ptr<State> state,
                                                                          time_point deadline,
                                                                          std::optional<CancellationToken> token) {
    if (token && token->is_cancelled()) {
        co_return std::unexpected(RuntimeError::cancelled());
    }
    auto waiter = std::make_shared<detail::Waiter>();
    {
        std::lock_guard lock(state->mutex);
        // A deadline equal to now counts as reached. Check and insertion share one lock, so time
        // cannot pass the deadline between them.
        if (deadline <= state->now) {
            co_return std::expected<void, RuntimeError>{};
        }
        state->sleepers.emplace(deadline, waiter.get());
    }
    // Needs the mutex held. Several sleepers may share a deadline, so the entry is found by its
    // pointer; if advance_to already took it out, nothing happens.
    auto unlink = [&] {
        auto [first, last] = state->sleepers.equal_range(deadline);
        for (auto it = first; it != last; ++it) {
            if (it->second == waiter.get()) {
                state->sleepers.erase(it);
                return;
            }
        }
    };
    bool woken = false;
    {
        // Covers a task destroyed while it sleeps as well as an abandoned wait: the map holds a
        // raw pointer, which must be gone before the waiter is freed.
        detail::ScopeExit abandon{[&] {
            std::lock_guard lock(state->mutex);
            (void)waiter->try_cancel();
            unlink();
        }};
        woken = co_await waiter->wait(token ? token->state() : nullptr);
        if (woken) {
            abandon.release();
        }
    }
    if (woken && waiter->granted()) {
        co_return std::expected<void, RuntimeError>{};
    }
    // Woken by the token and not by the clock, so the entry may still be in the map.
    if (woken) {
        std::lock_guard lock(state->mutex);
        unlink();
    }
    co_return std::unexpected(RuntimeError::cancelled());
}

void VirtualClock::advance(duration delta, const std::function<void()>& settle) {
    time_point target;
    {
        std::lock_guard lock(m_state->mutex);
        target = m_state->now + delta;
    }
    advance_to(target, settle);
}

// With now at 0, sleepers at 5 and 8 and a target of 10, time goes to 5, 8 and then 10, with
// settle after the first two. If the task woken at 5 sleeps for 2 more during settle, its deadline
// 7 is served before 8.
void VirtualClock::advance_to(time_point target, const std::function<void()>& settle) {
    while (true) {
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->sleepers.empty() || m_state->sleepers.begin()->first > target) {
                // A target in the past leaves the time as it is, so the clock never runs
                // backwards.
                if (target > m_state->now) {
                    m_state->now = target;
                }
                return;
            }
            const auto due = m_state->sleepers.begin()->first;
            if (due > m_state->now) {
                m_state->now = due;
            }
            // Woken under the lock: a sleeper's task must take it to unlink, so it cannot vanish meanwhile.
            while (!m_state->sleepers.empty() && m_state->sleepers.begin()->first == due) {
                detail::Waiter* waiter = m_state->sleepers.begin()->second;
                m_state->sleepers.erase(m_state->sleepers.begin());
                // Fails when a cancellation claimed the waiter first; the cancelling side then
                // wakes it.
                if (waiter->try_grant()) {
                    waiter->wake();
                }
            }
        }
        // Called without the lock, because the tasks it runs may read the clock or sleep again,
        // and both take the mutex.
        if (settle) {
            settle();
        }
    }
}

// poll runs ready handlers without blocking and marks the context stopped once it has no work
// left, so each further poll needs a restart. The loop ends when a poll ran nothing.
void run_until_idle(asio::io_context& context) {
    context.restart();
    while (context.poll() > 0) {
        context.restart();
    }
}

}  // namespace vellumtide::platform::runtime
