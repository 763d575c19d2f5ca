#pragma once
// Every receiver sees every value sent after it subscribed, through a ring of fixed capacity allocated
// once. Sending never waits: a receiver that falls more than `capacity` values behind gets one `Lagged`
// notice with the number of values it lost and then goes on from the oldest value still kept.
// The ring holds a pointer per slot and each value on its own until every receiver read it: a ring sized for a
// burst costs a few words a slot while little is sent, not the largest value times the capacity.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "vellumtide/runtime/cancellation.hpp"
#include "vellumtide/runtime/detail/subscription.hpp"
#include "vellumtide/runtime/runtime_error.hpp"

namespace vellumtide::platform::runtime {

namespace detail {

template <typename T>
struct BroadcastState : SubscriptionCore {
    struct Slot {
        std::uint64_t position = 0;
        std::size_t unread = 0;  // receivers that still have to read this slot's value
        std::unique_ptr<T> value;
    };

    explicit BroadcastState(std::size_t capacity) : slots(capacity) {}

    std::vector<Slot> slots;
    std::uint64_t write_position = 0;  // position of the next value sent
    std::size_t receiver_count = 0;

    [[nodiscard]] std::uint64_t oldest_kept() const noexcept {
        return write_position > slots.size() ? write_position - slots.size() : 0;
    }
    Slot& slot(std::uint64_t position) { return slots[position % slots.size()]; }
};

}  // namespace detail

template <typename T>
class BroadcastReceiver;

/// The sending end; copies are further senders. When the last one is dropped, receivers get what is left,
/// then `Closed`.
template <typename T>
class BroadcastSender {
public:
    /// A broadcast with room for `capacity` values (at least 1) and no receiver yet.
    explicit BroadcastSender(std::size_t capacity)
        : m_state(std::make_shared<detail::BroadcastState<T>>(capacity == 0 ? 1 : capacity)) {}

    /// Hands `value` to every current receiver and returns how many there were; with none, the value is
    /// dropped and 0 returned. Never waits; the lock is held for one move into the ring.
    std::size_t send(T value) const {
        auto fresh = std::make_unique<T>(std::move(value));
        std::unique_ptr<T> replaced;  // the overwritten value dies after the lock is released
        std::lock_guard lock(m_state->mutex);
        if (m_state->receiver_count == 0) {
            return 0;
        }
        auto& slot = m_state->slot(m_state->write_position);
        replaced = std::move(slot.value);
        slot.value = std::move(fresh);
        slot.position = m_state->write_position;
        slot.unread = m_state->receiver_count;
        ++m_state->write_position;
        m_state->wake_all();
        return m_state->receiver_count;
    }
    /// A receiver that sees every value sent from now on.
    [[nodiscard]] BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>(m_state.state()); }
    [[nodiscard]] std::size_t receiver_count() const {
        std::lock_guard lock(m_state->mutex);
        return m_state->receiver_count;
    }
    [[nodiscard]] std::size_t capacity() const noexcept { return m_state->slots.size(); }

private:
    detail::SenderShare<detail::BroadcastState<T>> m_state;
};

/// Move-only; each receiver has its own read position and gets its own copy of every value.
template <typename T>
class BroadcastReceiver {
public:
    BroadcastReceiver(BroadcastReceiver&& other) noexcept
        : m_state(std::move(other.m_state)), m_next(other.m_next) {}
    BroadcastReceiver& operator=(BroadcastReceiver&& other) noexcept {
        if (this != &other) {
            drop();
            m_state = std::move(other.m_state);
            m_next = other.m_next;
        }
        return *this;
    }
    BroadcastReceiver(const BroadcastReceiver&) = delete;
    BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
    ~BroadcastReceiver() { drop(); }

    /// The next value, waiting for one. `Lagged` (with the count lost) once when this receiver fell behind
    /// the ring, after which it goes on from the oldest value kept; `Closed` when every sender is gone and
    /// nothing is left; `Cancelled` when `token` fires or the wait is abandoned (nothing is skipped).
    [[nodiscard]] boost::asio::awaitable<std::expected<T, RuntimeError>> receive() {
        return detail::await_subscription<T>(m_state, std::nullopt, look());
    }
    [[nodiscard]] boost::asio::awaitable<std::expected<T, RuntimeError>> receive(const CancellationToken& token) {
        return detail::await_subscription<T>(m_state, token, look());
    }
    /// As `receive` without waiting: `Empty` when nothing new has been sent.
    [[nodiscard]] std::expected<T, RuntimeError> try_receive() {
        std::lock_guard lock(m_state->mutex);
        return take_locked();
    }

private:
    friend class BroadcastSender<T>;
    explicit BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> state) : m_state(std::move(state)) {
        std::lock_guard lock(m_state->mutex);
        ++m_state->receiver_count;
        m_next = m_state->write_position;
    }

    void drop() {
        auto state = std::move(m_state);
        if (!state) {
            return;
        }
        std::vector<std::unique_ptr<T>> released;
        std::lock_guard lock(state->mutex);
        --state->receiver_count;
        // The values this receiver never read no longer wait for it.
        for (auto position = std::max(m_next, state->oldest_kept()); position < state->write_position; ++position) {
            auto& slot = state->slot(position);
            if (slot.value && slot.unread > 0 && --slot.unread == 0) {
                released.push_back(std::move(slot.value));
            }
        }
    }

    // Under the lock.
    std::expected<T, RuntimeError> take_locked() {
        auto& state = *m_state;
        const auto oldest = state.oldest_kept();
        if (m_next < oldest) {
            const auto missed = oldest - m_next;
            m_next = oldest;
            return std::unexpected(RuntimeError::lagged(missed));
        }
        if (m_next < state.write_position) {
            auto& slot = state.slot(m_next);
            ++m_next;
            if (--slot.unread == 0) {
                T value = std::move(*slot.value);
                slot.value.reset();
                return value;
            }
            return *slot.value;
        }
        if (state.sender_count == 0) {
            return std::unexpected(RuntimeError::closed());
        }
        return std::unexpected(RuntimeError::empty());
    }

    // A wait's look at the ring: nothing while there is nothing new. The read position is this receiver's, so it
    // must outlive the wait.
    auto look() {
        return [this](detail::BroadcastState<T>&) -> std::optional<std::expected<T, RuntimeError>> {
            auto now = take_locked();
            if (!now && now.error().kind() == RuntimeError::Kind::Empty) {
                return std::nullopt;
            }
            return now;
        };
    }

    std::shared_ptr<detail::BroadcastState<T>> m_state;
    std::uint64_t m_next = 0;
};

}  // namespace vellumtide::platform::runtime
