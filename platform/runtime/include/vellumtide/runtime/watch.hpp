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
#include "vellumtide/runtime/detail/waiter.hpp"
#include "vellumtide/runtime/runtime_error.hpp"

namespace vellumtide::platform::runtime {

namespace detail {

template <typename T>
struct WatchState {
    explicit WatchState(T initial) : value(std::move(initial)) {}

    std::mutex mutex;
    T value;
    std::uint64_t version = 0;
    std::size_t sender_count = 0;
    WaitList waiters;
};

}  // namespace detail

template <typename T>
class WatchReceiver;

/// The writing end; copies are further writers. When the last one is dropped, receivers see `Closed` once
/// they have seen the final value.
template <typename T>
class WatchSender {
public:
    explicit WatchSender(T initial) : m_state(std::make_shared<detail::WatchState<T>>(std::move(initial))) {
        m_state->sender_count = 1;
    }
    WatchSender(const WatchSender& other) : m_state(other.m_state) {
        std::lock_guard lock(m_state->mutex);
        ++m_state->sender_count;
    }
    WatchSender(WatchSender&&) noexcept = default;
    WatchSender& operator=(const WatchSender& other) {
        WatchSender copy(other);
        std::swap(m_state, copy.m_state);
        return *this;
    }
    WatchSender& operator=(WatchSender&& other) noexcept {
        if (this != &other) {
            drop();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    ~WatchSender() { drop(); }

    /// Replaces the value and wakes every waiting receiver.
    void send(T value) const {
        std::optional<T> old;  // destroyed after the lock is released
        std::lock_guard lock(m_state->mutex);
        old.emplace(std::exchange(m_state->value, std::move(value)));
        ++m_state->version;
        m_state->waiters.grant_all([](detail::Waiter&) {});
    }
    /// A copy of the current value.
    [[nodiscard]] T get() const {
        std::lock_guard lock(m_state->mutex);
        return m_state->value;
    }
    /// A receiver that has seen the current value.
    [[nodiscard]] WatchReceiver<T> subscribe() const { return WatchReceiver<T>(m_state); }

private:
    void drop() {
        if (auto state = std::move(m_state)) {
            std::lock_guard lock(state->mutex);
            if (--state->sender_count == 0) {
                state->waiters.grant_all([](detail::Waiter&) {});
            }
        }
    }

    std::shared_ptr<detail::WatchState<T>> m_state;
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
    [[nodiscard]] boost::asio::awaitable<std::expected<T, RuntimeError>> changed() { return run_changed(std::nullopt); }
    [[nodiscard]] boost::asio::awaitable<std::expected<T, RuntimeError>> changed(const CancellationToken& token) {
        return run_changed(token);
    }

private:
    friend class WatchSender<T>;
    explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> state) : m_state(std::move(state)) {
        std::lock_guard lock(m_state->mutex);
        m_seen = m_state->version;
    }

    // Not static: the receiver's seen version is updated, so the receiver must outlive the wait.
    boost::asio::awaitable<std::expected<T, RuntimeError>> run_changed(std::optional<CancellationToken> token) {
        auto state = m_state;
        detail::CancellationState* token_state = token ? token->state() : nullptr;
        auto ignore = [](detail::Waiter&) {};
        while (true) {
            if (token && token->is_cancelled()) {
                co_return std::unexpected(RuntimeError::cancelled());
            }
            auto waiter = std::make_shared<detail::Waiter>();
            {
                std::lock_guard lock(state->mutex);
                if (state->version != m_seen) {
                    m_seen = state->version;
                    co_return state->value;
                }
                if (state->sender_count == 0) {
                    co_return std::unexpected(RuntimeError::closed());
                }
                state->waiters.push_back(*waiter);
            }
            const bool granted = co_await detail::await_grant(state->mutex, state->waiters, *waiter, token_state, ignore);
            if (!granted) {
                co_return std::unexpected(RuntimeError::cancelled());
            }
        }
    }

    std::shared_ptr<detail::WatchState<T>> m_state;
    std::uint64_t m_seen = 0;
};

}  // namespace vellumtide::platform::runtime
