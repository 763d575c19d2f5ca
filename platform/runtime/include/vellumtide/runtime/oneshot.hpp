#pragma once
// One value, once: the reply slot of a request. Dropping the sender unsent wakes the receiver with
// `Closed`, which is how a session's end fails every request still waiting for its answer.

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
struct OneshotState {
    std::mutex mutex;
    std::optional<T> value;
    bool sender_alive = true;
    bool receiver_alive = true;
    WaitList waiters;  // at most the one receiver

    void wake_locked() {
        waiters.grant_all([](Waiter&) {});
    }
};

}  // namespace detail

template <typename T>
class OneshotReceiver;

/// Move-only; `send` consumes it.
template <typename T>
class OneshotSender {
public:
    OneshotSender(OneshotSender&&) noexcept = default;
    OneshotSender& operator=(OneshotSender&& other) noexcept {
        if (this != &other) {
            drop();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    OneshotSender(const OneshotSender&) = delete;
    OneshotSender& operator=(const OneshotSender&) = delete;
    ~OneshotSender() { drop(); }

    /// Delivers `value`; `Closed` (value dropped) when the receiver is gone or this sender was used.
    std::expected<void, RuntimeError> send(T value) {
        auto state = std::move(m_state);
        if (!state) {
            return std::unexpected(RuntimeError::closed());
        }
        std::lock_guard lock(state->mutex);
        state->sender_alive = false;
        if (!state->receiver_alive) {
            return std::unexpected(RuntimeError::closed());
        }
        state->value.emplace(std::move(value));
        state->wake_locked();
        return {};
    }
    /// True once the receiver is gone: nobody waits for the value any more.
    [[nodiscard]] bool is_closed() const {
        if (!m_state) {
            return true;
        }
        std::lock_guard lock(m_state->mutex);
        return !m_state->receiver_alive;
    }

private:
    template <typename U>
    friend std::pair<OneshotSender<U>, OneshotReceiver<U>> make_oneshot();
    explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) : m_state(std::move(state)) {}

    void drop() {
        if (auto state = std::move(m_state)) {
            std::lock_guard lock(state->mutex);
            state->sender_alive = false;
            state->wake_locked();
        }
    }

    std::shared_ptr<detail::OneshotState<T>> m_state;
};

/// Move-only; one task receives.
template <typename T>
class OneshotReceiver {
public:
    OneshotReceiver(OneshotReceiver&&) noexcept = default;
    OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
        if (this != &other) {
            drop();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    OneshotReceiver(const OneshotReceiver&) = delete;
    OneshotReceiver& operator=(const OneshotReceiver&) = delete;
    ~OneshotReceiver() { drop(); }

    /// The value once sent; `Closed` when the sender was dropped unsent (or the value was taken);
    /// `Cancelled` when `token` fires or the wait is abandoned (a value sent meanwhile stays for a retry).
    [[nodiscard]] boost::asio::awaitable<std::expected<T, RuntimeError>> receive() {
        return run_receive(m_state, std::nullopt);
    }
    [[nodiscard]] boost::asio::awaitable<std::expected<T, RuntimeError>> receive(const CancellationToken& token) {
        return run_receive(m_state, token);
    }
    /// The value when already sent: `Empty` while the sender may still send, `Closed` when it never will.
    [[nodiscard]] std::expected<T, RuntimeError> try_receive() {
        std::lock_guard lock(m_state->mutex);
        return take_locked(*m_state);
    }

private:
    template <typename U>
    friend std::pair<OneshotSender<U>, OneshotReceiver<U>> make_oneshot();
    explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state) : m_state(std::move(state)) {}

    void drop() {
        if (auto state = std::move(m_state)) {
            std::optional<T> discarded;
            std::lock_guard lock(state->mutex);
            state->receiver_alive = false;
            discarded.swap(state->value);
        }
    }

    static std::expected<T, RuntimeError> take_locked(detail::OneshotState<T>& state) {
        if (state.value) {
            T value = std::move(*state.value);
            state.value.reset();
            return value;
        }
        if (!state.sender_alive) {
            return std::unexpected(RuntimeError::closed());
        }
        return std::unexpected(RuntimeError::empty());
    }

    static boost::asio::awaitable<std::expected<T, RuntimeError>> run_receive(
        std::shared_ptr<detail::OneshotState<T>> state, std::optional<CancellationToken> token) {
        if (!state) {
            co_return std::unexpected(RuntimeError::closed());
        }
        detail::CancellationState* token_state = token ? token->state() : nullptr;
        auto ignore = [](detail::Waiter&) {};
        while (true) {
            if (token && token->is_cancelled()) {
                co_return std::unexpected(RuntimeError::cancelled());
            }
            auto waiter = std::make_shared<detail::Waiter>();
            {
                std::lock_guard lock(state->mutex);
                auto now = take_locked(*state);
                if (now || now.error().kind() != RuntimeError::Kind::Empty) {
                    co_return now;
                }
                state->waiters.push_back(*waiter);
            }
            // The value stays in the state until taken, so an abandoned wake-up loses nothing.
            const bool granted = co_await detail::await_grant(state->mutex, state->waiters, *waiter, token_state, ignore);
            if (!granted) {
                co_return std::unexpected(RuntimeError::cancelled());
            }
        }
    }

    std::shared_ptr<detail::OneshotState<T>> m_state;
};

template <typename T>
[[nodiscard]] std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
    auto state = std::make_shared<detail::OneshotState<T>>();
    return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace vellumtide::platform::runtime
