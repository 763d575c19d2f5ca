/*
 * Counts permits that coroutines can await without blocking a thread. An acquire takes a free
 * permit at once or queues a Waiter, and a release serves that queue before it raises the count.
 * The semaphore, its permits and running acquires share one SemaphoreState, so a permit may
 * outlive its semaphore.
 */
#include "vellumtide/runtime/semaphore.hpp"

namespace vellumtide::platform::runtime {

namespace asio = boost::asio;

namespace detail {

struct SemaphoreState {
    std::mutex mutex;
    std::size_t permits = 0;
    WaitList waiters;

    // Under `mutex`: a freed permit goes straight to the oldest waiter, so free permits and waiters never
    // exist at the same time and nobody can overtake a waiter.
    void release_locked() {
        if (Waiter* waiter = waiters.grant_next()) {
            waiter->wake();
        } else {
            // With no free permits and two waiters, two releases go to the waiters and a third
            // raises permits to 1.
            ++permits;
        }
    }
};

}  // namespace detail

SemaphorePermit& SemaphorePermit::operator=(SemaphorePermit&& other) noexcept {
    if (this != &other) {
        release();
        m_state = std::move(other.m_state);
    }
    return *this;
}

void SemaphorePermit::release() {
    // Moving the pointer out empties this permit, so a second release does nothing. The local
    // keeps the mutex alive until the lock is dropped.
    if (auto state = std::move(m_state)) {
        std::lock_guard lock(state->mutex);
        state->release_locked();
    }
}

Semaphore::Semaphore(std::size_t permits) : m_state(std::make_shared<detail::SemaphoreState>()) {
    m_state->permits = permits;
}

Semaphore::~Semaphore() = default;

std::optional<SemaphorePermit> Semaphore::try_acquire() {
    std::lock_guard lock(m_state->mutex);
    if (m_state->permits == 0) {
        return std::nullopt;
    }
    --m_state->permits;
    return SemaphorePermit(m_state);
}

std::size_t Semaphore::available() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->permits;
}

asio::awaitable<std::expected<SemaphorePermit, RuntimeError>> Semaphore::acquire() {
    return run_acquire(m_state, std::nullopt);
}

asio::awaitable<std::expected<SemaphorePermit, RuntimeError>> Semaphore::acquire(const CancellationToken& token) {
    return run_acquire(m_state, token);
}

asio::awaitable<std::expected<SemaphorePermit, RuntimeError>> Semaphore::run_acquire(
    std::shared_ptr<detail::SemaphoreState> state, std::optional<CancellationToken> token) {
    if (token && token->is_cancelled()) {
        co_return std::unexpected(RuntimeError::cancelled());
    }
    auto waiter = std::make_shared<detail::Waiter>();
    {
        std::lock_guard lock(state->mutex);
        if (state->permits > 0) {
            --state->permits;
            co_return SemaphorePermit(state);
        }
        // Queued under the same lock as the check above, so no release can slip in between and
        // leave this waiter asleep.
        state->waiters.push_back(*waiter);
    }
    detail::CancellationState* token_state = token ? token->state() : nullptr;
    // Passes an unused permit on to the next waiter or back to the count; release_locked needs the
    // mutex held.
    auto give_back = [&state](detail::Waiter&) { state->release_locked(); };
    const bool granted = co_await detail::await_grant(state->mutex, state->waiters, *waiter, token_state, give_back);
    if (!granted) {
        co_return std::unexpected(RuntimeError::cancelled());
    }
    // The count is not lowered here, because a permit handed to a waiter was never added to it.
    co_return SemaphorePermit(state);
}

}  // namespace vellumtide::platform::runtime
