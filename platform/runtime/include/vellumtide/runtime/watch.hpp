#pragma once
// The latest value of something (a setting, a link state): receivers wait for a change and always see the
// newest value; intermediate values may be skipped.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "vellumtide/runtime/cancellation.hpp"
#include "vellumtide/runtime/detail/subscription.hpp"
#include "vellumtide/runtime/runtime_error.hpp"

namespace vellumtide::platform::runtime {

namespace detail {

template <typename T>
struct WatchState : SubscriptionCore {
    explicit WatchState(T initial) : value(std::move(initial)) {}

    T value;
    std::uint64_t version = 0;
};

}  // namespace detail

template <typename T>
class WatchReceiver;

/// The writing end; copies are further writers. When the last one is dropped, receivers see `Closed` once
/// they have seen the final value.
template <typename T>
class WatchSender {
public:
    explicit WatchSender(T initial) : m_state(std::make_shared<detail::WatchState<T>>(std::move(initial))) {}

    /// Replaces the value and wakes every waiting receiver.
    void send(T value) const {
        std::optional<T> old;  // destroyed after the lock is released
        std::lock_guard lock(m_state->mutex);
        old.emplace(std::exchange(m_state->value, std::move(value)));
        ++m_state->version;
        m_state->wake_all();
    }
    /// A copy of the current value.
    [[nodiscard]] T get() const {
        std::lock_guard lock(m_state->mutex);
        return m_state->value;
    }
    /// A receiver that has seen the current value.
    [[nodiscard]] WatchReceiver<T> subscribe() const { return WatchReceiver<T>(m_state.state()); }

private:
    detail::SenderShare<detail::WatchState<T>> m_state;
};

/// Copies keep their own record of what they have seen.
template <typename T>
class WatchReceiver {
public:
    /// A copy of the current value; marks it seen.
    [[nodiscard]] T get() {
        std::lock_guard lock(m_state->mutex);
        m_seen = m_state->version;
        return m_state->value;
    }
    /// True when a value was sent since this receiver last looked.
    [[nodiscard]] bool has_changed() const {
        std::lock_guard lock(m_state->mutex);
        return m_state->version != m_seen;
    }
    /// Waits for a value this receiver has not seen and returns it (marking it seen). `Closed` when every
    /// sender is gone and nothing new is left; `Cancelled` when `token` fires or the wait is abandoned.
    [[nodiscard]] boost::asio::awaitable<std::expected<T, RuntimeError>> changed() {
        return detail::await_subscription<T>(m_state, std::nullopt, look());
    }
    [[nodiscard]] boost::asio::awaitable<std::expected<T, RuntimeError>> changed(const CancellationToken& token) {
        return detail::await_subscription<T>(m_state, token, look());
    }

private:
    friend class WatchSender<T>;
    explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> state) : m_state(std::move(state)) {
        std::lock_guard lock(m_state->mutex);
        m_seen = m_state->version;
    }

    // A wait's look at the value: nothing while this receiver has seen it. The seen version is updated, so the
    // receiver must outlive the wait.
    auto look() {
        return [this](detail::WatchState<T>& state) -> std::optional<std::expected<T, RuntimeError>> {
            if (state.version != m_seen) {
                m_seen = state.version;
                return state.value;
            }
            if (state.sender_count == 0) {
                return std::unexpected(RuntimeError::closed());
            }
            return std::nullopt;
        };
    }

    std::shared_ptr<detail::WatchState<T>> m_state;
    std::uint64_t m_seen = 0;
};

}  // namespace vellumtide::platform::runtime
