#pragma once
// First-in, first-out queues between tasks: bounded (a sender waits for a free place; waiting senders get
// in in the order they started waiting) and unbounded (sending never waits). Any number of senders and
// receivers, on any threads. Values are moved, never copied.
//
// Ends: when the last `Receiver` is dropped, queued values are discarded and every send, waiting or new,
// fails with `Closed`. When the last `Sender` is dropped, receivers still get what is queued, then `Closed`.

#include <cstddef>
#include <deque>
#include <expected>
#include <limits>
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

// Aligned so that the lock does not share a cache line with the shared pointer's counts in front of it.
template <typename T>
struct alignas(64) QueueState {
    explicit QueueState(std::size_t capacity) : capacity(capacity) {}

    AdaptiveMutex mutex;
    const std::size_t capacity;
    std::deque<T> queue;
    WaitList senders;    // ValueWaiter<T> carrying the value to queue
    WaitList receivers;  // ValueWaiter<T> receiving a value
    std::size_t sender_count = 0;
    std::size_t receiver_count = 0;
    bool receiving_closed = false;  // no more sends accepted

    // Under `mutex`. Hands `value` to a waiting receiver or queues it; false when it needs a place first. A
    // receiver that got it is returned in `to_wake`, to be woken once the lock is released.
    bool deliver_locked(T& value, Waiter*& to_wake) {
        if (Waiter* waiter = receivers.grant_next()) {
            static_cast<ValueWaiter<T>*>(waiter)->value.emplace(std::move(value));
            to_wake = waiter;
            return true;
        }
        if (queue.size() < capacity) {
            queue.push_back(std::move(value));
            return true;
        }
        return false;
    }

    // Under `mutex`, after a place was freed: the oldest waiting sender's value takes it. Returns that sender,
    // to be woken once the lock is released.
    [[nodiscard]] Waiter* admit_waiting_sender_locked() {
        if (queue.size() >= capacity) {
            return nullptr;
        }
        Waiter* waiter = senders.grant_next();
        if (waiter != nullptr) {
            auto* sender = static_cast<ValueWaiter<T>*>(waiter);
            queue.push_back(std::move(*sender->value));
            sender->value.reset();
        }
        return waiter;
    }

    // Under `mutex`: no send will be accepted again. Waiting senders fail; receivers waiting on an empty
    // queue will never get a value, so they learn it now.
    void close_receiving_locked() {
        receiving_closed = true;
        senders.grant_all([](Waiter& waiter) { waiter.grant_closed = true; });
        receivers.grant_all([](Waiter& waiter) { waiter.grant_closed = true; });
    }
    // Under `mutex`: nothing can arrive any more (every sender gone, or sends refused).
    [[nodiscard]] bool drained_for_good() const noexcept { return sender_count == 0 || receiving_closed; }
};

// One per sender or receiver object, holding the queue for it: a send or receive in flight holds this rather than
// the queue itself, so tasks on other threads working through their own copies do not bump one shared count
// for every value (that count's cache line moving between cores cost as much as the queue's lock). Aligned so
// that copies made one after the other do not share a cache line either.
template <typename T>
struct alignas(64) QueueRef {
    explicit QueueRef(std::shared_ptr<QueueState<T>> queue) : state(std::move(queue)) {}
    const std::shared_ptr<QueueState<T>> state;
};

}  // namespace detail

template <typename T>
class Receiver;

/// The sending end. Copies are further senders of the same queue.
template <typename T>
class Sender {
public:
    Sender(const Sender& other) : m_ref(std::make_shared<detail::QueueRef<T>>(other.m_ref->state)) { attach(); }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(const Sender& other) {
        Sender copy(other);
        std::swap(m_ref, copy.m_ref);
        return *this;
    }
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            detach();
            m_ref = std::move(other.m_ref);
        }
        return *this;
    }
    ~Sender() { detach(); }

    /// Queues `value`, waiting for a free place while the queue is full. `Closed` when every receiver is
    /// gone (also for a sender already waiting then); `Cancelled` when `token` fires or the wait is
    /// abandoned before a place was granted: nothing is queued then. Success means queued, not received.
    [[nodiscard]] boost::asio::awaitable<std::expected<void, RuntimeError>> send(T value) const {
        return run_send(m_ref, std::move(value), std::nullopt);
    }
    [[nodiscard]] boost::asio::awaitable<std::expected<void, RuntimeError>> send(T value,
                                                                                const CancellationToken& token) const {
        return run_send(m_ref, std::move(value), token);
    }
    /// Queues `value` without waiting: `Full` (value dropped) when there is no free place or senders are
    /// already waiting for one, `Closed` when every receiver is gone.
    [[nodiscard]] std::expected<void, RuntimeError> try_send(T value) const {
        detail::Waiter* to_wake = nullptr;
        {
            std::lock_guard lock(state()->mutex);
            if (state()->receiving_closed) {
                return std::unexpected(RuntimeError::closed());
            }
            if (!state()->senders.empty() || !state()->deliver_locked(value, to_wake)) {
                return std::unexpected(RuntimeError::full());
            }
        }
        if (to_wake != nullptr) {
            to_wake->wake();
        }
        return {};
    }
    /// Places free now (capacity minus queued values; 0 while senders wait). Unbounded queues report the
    /// largest size_t minus what is queued.
    [[nodiscard]] std::size_t free_places() const {
        std::lock_guard lock(state()->mutex);
        if (!state()->senders.empty()) {
            return 0;
        }
        return state()->capacity - state()->queue.size();
    }
    [[nodiscard]] std::size_t capacity() const noexcept { return state()->capacity; }
    /// True once every receiver is gone or closed the queue.
    [[nodiscard]] bool is_closed() const {
        std::lock_guard lock(state()->mutex);
        return state()->receiving_closed;
    }

private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_bounded_channel(std::size_t capacity);
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_unbounded_channel();

    explicit Sender(std::shared_ptr<detail::QueueState<T>> state)
        : m_ref(std::make_shared<detail::QueueRef<T>>(std::move(state))) {
        attach();
    }

    void attach() {
        std::lock_guard lock(state()->mutex);
        ++state()->sender_count;
    }
    void detach() {
        if (!m_ref) {
            return;
        }
        std::lock_guard lock(state()->mutex);
        if (--state()->sender_count == 0) {
            state()->receivers.grant_all([](detail::Waiter& waiter) { waiter.grant_closed = true; });
        }
    }

    static boost::asio::awaitable<std::expected<void, RuntimeError>> run_send(
        std::shared_ptr<detail::QueueRef<T>> ref, T value, std::optional<CancellationToken> token) {
        detail::QueueState<T>* const state = ref->state.get();
        if (token && token->is_cancelled()) {
            co_return std::unexpected(RuntimeError::cancelled());
        }
        // Lives in this frame; used only when the send has to wait.
        detail::ValueWaiter<T> waiter;
        {
            detail::Waiter* to_wake = nullptr;
            std::unique_lock lock(state->mutex);
            if (state->receiving_closed) {
                co_return std::unexpected(RuntimeError::closed());
            }
            if (state->senders.empty() && state->deliver_locked(value, to_wake)) {
                lock.unlock();
                if (to_wake != nullptr) {
                    to_wake->wake();
                }
                co_return std::expected<void, RuntimeError>{};
            }
            waiter.value.emplace(std::move(value));
            state->senders.push_back(waiter);
        }
        // A grant that reached a send abandoned at that moment has already queued its value; there is
        // nothing to give back and the send counts as done.
        detail::CancellationState* token_state = token ? token->state() : nullptr;
        auto nothing_to_give_back = [](detail::Waiter&) {};
        const bool granted =
            co_await detail::await_grant(state->mutex, state->senders, waiter, token_state, nothing_to_give_back);
        if (!granted) {
            co_return std::unexpected(RuntimeError::cancelled());
        }
        if (waiter.grant_closed) {
            co_return std::unexpected(RuntimeError::closed());
        }
        co_return std::expected<void, RuntimeError>{};
    }

    [[nodiscard]] detail::QueueState<T>* state() const noexcept { return m_ref->state.get(); }

    std::shared_ptr<detail::QueueRef<T>> m_ref;
};

/// The receiving end. Copies are further receivers of the same queue; each value goes to one of them.
template <typename T>
class Receiver {
public:
    Receiver(const Receiver& other) : m_ref(std::make_shared<detail::QueueRef<T>>(other.m_ref->state)) { attach(); }
    Receiver(Receiver&& other) noexcept = default;
    Receiver& operator=(const Receiver& other) {
        Receiver copy(other);
        std::swap(m_ref, copy.m_ref);
        return *this;
    }
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            detach();
            m_ref = std::move(other.m_ref);
        }
        return *this;
    }
    ~Receiver() { detach(); }

    /// The oldest queued value, waiting while the queue is empty. `Closed` once the queue is empty and
    /// nothing more can arrive (every sender gone, or `close` called); `Cancelled` when `token` fires or the wait is abandoned (no value is lost).
    [[nodiscard]] boost::asio::awaitable<std::expected<T, RuntimeError>> receive() const {
        return run_receive(m_ref, std::nullopt);
    }
    [[nodiscard]] boost::asio::awaitable<std::expected<T, RuntimeError>> receive(const CancellationToken& token) const {
        return run_receive(m_ref, token);
    }
    /// The oldest queued value without waiting: `Empty`, or `Closed` once senders are gone and it is empty.
    [[nodiscard]] std::expected<T, RuntimeError> try_receive() const {
        detail::Waiter* to_wake = nullptr;
        std::optional<T> value;
        {
            std::lock_guard lock(state()->mutex);
            value = take_locked(*state(), to_wake);
            if (!value) {
                if (state()->drained_for_good()) {
                    return std::unexpected(RuntimeError::closed());
                }
                return std::unexpected(RuntimeError::empty());
            }
        }
        if (to_wake != nullptr) {
            to_wake->wake();
        }
        return std::move(*value);
    }
    /// Refuses further sends (waiting senders get `Closed`); what is queued can still be received, after
    /// which receivers get `Closed`.
    void close() const {
        std::lock_guard lock(state()->mutex);
        state()->close_receiving_locked();
    }
    /// Values queued now.
    [[nodiscard]] std::size_t size() const {
        std::lock_guard lock(state()->mutex);
        return state()->queue.size();
    }

private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_bounded_channel(std::size_t capacity);
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_unbounded_channel();

    explicit Receiver(std::shared_ptr<detail::QueueState<T>> state)
        : m_ref(std::make_shared<detail::QueueRef<T>>(std::move(state))) {
        attach();
    }

    void attach() {
        std::lock_guard lock(state()->mutex);
        ++state()->receiver_count;
    }
    void detach() {
        if (!m_ref) {
            return;
        }
        std::deque<T> discarded;  // destroyed after the lock is released
        std::lock_guard lock(state()->mutex);
        if (--state()->receiver_count == 0) {
            state()->close_receiving_locked();
            discarded.swap(state()->queue);
        }
    }

    // Under the lock: the oldest queued value, if any; a sender admitted to the freed place is returned in
    // `to_wake`, to be woken once the lock is released.
    static std::optional<T> take_locked(detail::QueueState<T>& state, detail::Waiter*& to_wake) {
        if (state.queue.empty()) {
            return std::nullopt;
        }
        std::optional<T> value(std::move(state.queue.front()));
        state.queue.pop_front();
        to_wake = state.admit_waiting_sender_locked();
        return value;
    }

    static boost::asio::awaitable<std::expected<T, RuntimeError>> run_receive(
        std::shared_ptr<detail::QueueRef<T>> ref, std::optional<CancellationToken> token) {
        detail::QueueState<T>* const state = ref->state.get();
        if (token && token->is_cancelled()) {
            co_return std::unexpected(RuntimeError::cancelled());
        }
        // Lives in this frame; used only when the receive has to wait.
        detail::ValueWaiter<T> waiter;
        {
            detail::Waiter* to_wake = nullptr;
            std::unique_lock lock(state->mutex);
            if (auto value = take_locked(*state, to_wake)) {
                lock.unlock();
                if (to_wake != nullptr) {
                    to_wake->wake();
                }
                co_return std::move(*value);
            }
            if (state->drained_for_good()) {
                co_return std::unexpected(RuntimeError::closed());
            }
            state->receivers.push_back(waiter);
        }
        detail::CancellationState* token_state = token ? token->state() : nullptr;
        auto give_back = [&state](detail::Waiter& abandoned) {
                // The value reached a wait abandoned at that moment: another waiting receiver gets it, or
                // it goes back to the head of the queue (which may then hold one value over capacity).
                auto& value = static_cast<detail::ValueWaiter<T>&>(abandoned).value;
                if (!value) {
                    return;
                }
                if (detail::Waiter* next = state->receivers.grant_next()) {
                    static_cast<detail::ValueWaiter<T>*>(next)->value.emplace(std::move(*value));
                    next->wake();
                } else {
                    state->queue.push_front(std::move(*value));
                }
                value.reset();
            };
        const bool granted =
            co_await detail::await_grant(state->mutex, state->receivers, waiter, token_state, give_back);
        if (!granted) {
            co_return std::unexpected(RuntimeError::cancelled());
        }
        if (waiter.grant_closed || !waiter.value) {
            co_return std::unexpected(RuntimeError::closed());
        }
        co_return std::move(*waiter.value);
    }

    [[nodiscard]] detail::QueueState<T>* state() const noexcept { return m_ref->state.get(); }

    std::shared_ptr<detail::QueueRef<T>> m_ref;
};

/// A queue with room for `capacity` values (at least 1).
template <typename T>
[[nodiscard]] std::pair<Sender<T>, Receiver<T>> make_bounded_channel(std::size_t capacity) {
    auto state = std::make_shared<detail::QueueState<T>>(capacity == 0 ? 1 : capacity);
    return {Sender<T>(state), Receiver<T>(state)};
}

/// A queue whose sends never wait.
template <typename T>
[[nodiscard]] std::pair<Sender<T>, Receiver<T>> make_unbounded_channel() {
    auto state = std::make_shared<detail::QueueState<T>>(std::numeric_limits<std::size_t>::max());
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace vellumtide::platform::runtime
