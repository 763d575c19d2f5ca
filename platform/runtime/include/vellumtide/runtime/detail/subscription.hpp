#pragma once
// Not API: what the broadcast and the watch share. Both hand values from any number of senders to
// subscribed receivers that wait for the next one; they differ only in what a receiver takes when it looks.

#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "vellumtide/runtime/cancellation.hpp"
#include "vellumtide/runtime/detail/waiter.hpp"
#include "vellumtide/runtime/runtime_error.hpp"

namespace vellumtide::platform::runtime::detail {

/// The lock, the receivers waiting for something new and the senders still alive; the primitive's own state
/// derives from it and the same lock guards both.
struct SubscriptionCore {
    std::mutex mutex;
    std::size_t sender_count = 0;
    WaitList waiters;

    /// Under the lock: every waiting receiver looks again.
    void wake_all() { waiters.grant_all([](Waiter&) {}); }
};

/// One sender's share in the state: copies are further senders; when the last one goes, the waiting receivers
/// wake to see the close.
template <typename State>
class SenderShare {
public:
    explicit SenderShare(std::shared_ptr<State> state) : m_state(std::move(state)) { m_state->sender_count = 1; }
    SenderShare(const SenderShare& other) : m_state(other.m_state) {
        std::lock_guard lock(m_state->mutex);
        ++m_state->sender_count;
    }
    SenderShare(SenderShare&&) noexcept = default;
    SenderShare& operator=(const SenderShare& other) {
        SenderShare copy(other);
        std::swap(m_state, copy.m_state);
        return *this;
    }
    SenderShare& operator=(SenderShare&& other) noexcept {
        if (this != &other) {
            drop();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    ~SenderShare() { drop(); }

    [[nodiscard]] const std::shared_ptr<State>& state() const noexcept { return m_state; }
    State* operator->() const noexcept { return m_state.get(); }

private:
    void drop() {
        if (auto state = std::move(m_state)) {
            std::lock_guard lock(state->mutex);
            if (--state->sender_count == 0) {
                state->wake_all();
            }
        }
    }

    std::shared_ptr<State> m_state;
};

/// A receiver's wait: `look` runs under the lock and gives the result (a value, `Closed`, ...), or nothing when
/// there is nothing new, and then the receiver waits for the next wake-up and looks again. `Cancelled` when
/// `token` fires or the wait is abandoned; a wake-up is only a prompt to look, so abandoning one loses nothing.
/// `look` usually refers to its receiver, which must then outlive the wait.
template <typename T, typename State, typename Look>
boost::asio::awaitable<std::expected<T, RuntimeError>> await_subscription(std::shared_ptr<State> state,
                                                                          std::optional<CancellationToken> token,
                                                                          Look look) {
    CancellationState* token_state = token ? token->state() : nullptr;
    auto ignore = [](Waiter&) {};
    while (true) {
        if (token && token->is_cancelled()) {
            co_return std::unexpected(RuntimeError::cancelled());
        }
        auto waiter = std::make_shared<Waiter>();
        {
            std::lock_guard lock(state->mutex);
            if (std::optional<std::expected<T, RuntimeError>> now = look(*state)) {
                co_return std::move(*now);
            }
            state->waiters.push_back(*waiter);
        }
        const bool granted = co_await await_grant(state->mutex, state->waiters, *waiter, token_state, ignore);
        if (!granted) {
            co_return std::unexpected(RuntimeError::cancelled());
        }
    }
}

}  // namespace vellumtide::platform::runtime::detail
