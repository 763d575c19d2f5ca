#pragma once
// First-in, first-out queues between tasks: bounded (a sender waits for a free place; waiting senders get
// in in the order they started waiting) and unbounded (sending never waits). Any number of senders and
// receivers, on any threads. Values are moved, never copied.
//
// Ends: when the last `Receiver` is dropped, queued values are discarded and every send, waiting or new,
// fails with `Closed`. When the last `Sender` is dropped, receivers still get what is queued, then `Closed`.

#include <cassert>
#include <cstddef>
#include <deque>
#include <expected>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "vellumtide/runtime/cancellation.hpp"
#include "vellumtide/runtime/detail/ring.hpp"
#include "vellumtide/runtime/detail/waiter.hpp"
#include "vellumtide/runtime/runtime_error.hpp"

namespace vellumtide::platform::runtime {

namespace detail {

// Bounded queues of 2 up to this many places keep their values in a ring allocated up front, which sends and
// receives use without the lock while nobody waits; others (a ring of one place cannot tell full from empty),
// unbounded ones and values whose move may throw keep them in a deque under the lock.
inline constexpr std::size_t ring_limit = std::size_t{1} << 16;

// Waiters granted under the lock, woken once it is released (declared before the lock guard), oldest first.
class WakeChain {
public:
    WakeChain() = default;
    ~WakeChain() {
        while (m_first != nullptr) {
            Waiter* waiter = m_first;
            m_first = waiter->next;
            waiter->next = nullptr;
            waiter->wake();  // the waiter may be gone after this
        }
    }
    WakeChain(const WakeChain&) = delete;
    WakeChain& operator=(const WakeChain&) = delete;

    /// `waiter` was just claimed by `grant_next`, so nothing else links it.
    void add(Waiter& waiter) noexcept {
        waiter.next = nullptr;
        (m_last != nullptr ? m_last->next : m_first) = &waiter;
        m_last = &waiter;
    }

private:
    Waiter* m_first = nullptr;
    Waiter* m_last = nullptr;
};

// Aligned so that the lock does not share a cache line with the shared pointer's counts in front of it.
//
// A bounded queue's values are those in `front` followed by those in `ring`. Sends and receives take the ring's
// unlocked path while its ends are unmarked; the lock holder marks both ends while anybody waits or `front`
// holds values, and the tail also once the queue is closed. So sends go through the lock when they must hand
// values to waiting receivers, may not overtake waiting senders, or must fail; receives when they must let a
// waiting sender in or take `front` first. While receivers wait the head moves only under the lock, so whoever
// holds it reads an exact count when deciding that nothing more can arrive. A mark is set before the state that
// needs it and cleared only once that state is gone, under the lock (`settle_locked`).
template <typename T>
struct alignas(64) QueueState {
    explicit QueueState(std::size_t capacity)
        : capacity(capacity),
          ring(std::is_nothrow_move_constructible_v<T> && capacity >= 2 && capacity <= ring_limit ? capacity : 0) {}

    AdaptiveMutex mutex;
    const std::size_t capacity;
    // Every value of a queue without a ring; for one with a ring, those given back by abandoned receives.
    std::deque<T> front;
    WaitList senders;    // ValueWaiter<T> carrying the value to queue
    WaitList receivers;  // ValueWaiter<T> receiving a value
    std::size_t sender_count = 0;
    std::size_t receiver_count = 0;
    bool receiving_closed = false;  // no more sends accepted
    ValueRing<T> ring;

    // Under `mutex`: values queued, those being pushed without the lock included.
    [[nodiscard]] std::size_t size_locked() const noexcept { return front.size() + ring.taken(); }
    // Under `mutex`: nothing queued, and nothing on its way in.
    [[nodiscard]] bool empty_locked() const noexcept { return size_locked() == 0; }
    // Under `mutex`: a push would succeed now.
    [[nodiscard]] bool has_room_locked() const noexcept {
        if (size_locked() >= capacity) {
            return false;
        }
        return !ring.active() || ring.next_place_free();
    }
    // Under `mutex`: queues `value` when there is room; false (value untouched) otherwise.
    bool push_locked(T& value) {
        if (ring.active()) {
            return size_locked() < capacity && ring.try_push(value, true);
        }
        if (front.size() >= capacity) {
            return false;
        }
        front.push_back(std::move(value));
        return true;
    }
    // Under `mutex`: the oldest value, if one is ready.
    std::optional<T> pop_locked() {
        if (!front.empty()) {
            std::optional<T> value(std::move(front.front()));
            front.pop_front();
            return value;
        }
        if (ring.active()) {
            return ring.try_pop(true);
        }
        return std::nullopt;
    }
    // Under `mutex`: nothing can arrive any more (every sender gone, or sends refused).
    [[nodiscard]] bool drained_for_good() const noexcept { return sender_count == 0 || receiving_closed; }

    // Under `mutex`: no send will be accepted again; waiting senders fail.
    void close_receiving_locked(WakeChain& to_wake) {
        receiving_closed = true;
        while (Waiter* waiter = senders.grant_next()) {
            waiter->grant_closed = true;
            to_wake.add(*waiter);
        }
    }

    // Under `mutex`, after any change: values go to waiting receivers, waiting senders take free places (oldest
    // first), a queue whose receivers are all gone discards what it holds (into `discarded`, destroyed once
    // the lock is released), receivers that can get nothing more learn it, and the marks follow. After a mark
    // was newly set it does all that again, for values pushed or places freed without the lock just before.
    void settle_locked(WakeChain& to_wake, std::vector<T>& discarded) {
        // First of all: a waiter added just now is covered by its marks before anything is granted.
        (void)sync_marks_locked();
        do {
            bool moved = true;
            while (moved) {
                moved = false;
                if (receiving_closed && receiver_count == 0) {
                    while (auto value = pop_locked()) {
                        discarded.push_back(std::move(*value));
                    }
                }
                while (!receivers.empty()) {
                    auto value = pop_locked();
                    if (!value) {
                        break;
                    }
                    Waiter* waiter = receivers.grant_next();
                    if (waiter == nullptr) {
                        front.push_front(std::move(*value));
                        break;
                    }
                    static_cast<ValueWaiter<T>*>(waiter)->value.emplace(std::move(*value));
                    to_wake.add(*waiter);
                }
                while (!senders.empty() && has_room_locked()) {
                    Waiter* waiter = senders.grant_next();
                    if (waiter == nullptr) {
                        break;
                    }
                    auto* sender = static_cast<ValueWaiter<T>*>(waiter);
                    [[maybe_unused]] const bool pushed = push_locked(*sender->value);
                    assert(pushed && "room checked under the lock, and only the lock holder pushes while senders wait");
                    sender->value.reset();
                    to_wake.add(*waiter);
                    moved = !receivers.empty();
                }
            }
            if (!receivers.empty() && drained_for_good() && empty_locked()) {
                while (Waiter* waiter = receivers.grant_next()) {
                    waiter->grant_closed = true;
                    to_wake.add(*waiter);
                }
            }
        } while (sync_marks_locked());
    }

    // Under `mutex`: marks the ring's ends as the state needs. True when a mark was newly set.
    bool sync_marks_locked() noexcept {
        if (!ring.active()) {
            return false;
        }
        const bool anybody_waits = !senders.empty() || !receivers.empty();
        const bool tail = ring.mark_tail(anybody_waits || receiving_closed || !front.empty());
        const bool head = ring.mark_head(anybody_waits || !front.empty());
        return tail || head;
    }

    // Under `mutex`: the value of a receive abandoned as it was handed over goes to another waiting receiver,
    // or back to the head of the queue (which may then hold one value over capacity).
    void give_back_locked(std::optional<T>& value) {
        if (!value) {
            return;
        }
        if (Waiter* next = receivers.grant_next()) {
            static_cast<ValueWaiter<T>*>(next)->value.emplace(std::move(*value));
            next->wake();
        } else {
            front.push_front(std::move(*value));
            (void)sync_marks_locked();
        }
        value.reset();
    }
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
        detail::QueueState<T>& queue = *state();
        if (push_unlocked(queue, value)) {
            return {};
        }
        detail::WakeChain to_wake;
        std::vector<T> discarded;
        std::lock_guard lock(queue.mutex);
        if (queue.receiving_closed) {
            return std::unexpected(RuntimeError::closed());
        }
        if (!queue.senders.empty() || !queue.push_locked(value)) {
            return std::unexpected(RuntimeError::full());
        }
        queue.settle_locked(to_wake, discarded);
        return {};
    }
    /// Places free now (capacity minus queued values; 0 while senders wait). Unbounded queues report the
    /// largest size_t minus what is queued.
    [[nodiscard]] std::size_t free_places() const {
        std::lock_guard lock(state()->mutex);
        if (!state()->senders.empty()) {
            return 0;
        }
        const std::size_t queued = state()->size_locked();
        return queued < state()->capacity ? state()->capacity - queued : 0;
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
        detail::WakeChain to_wake;
        std::vector<T> discarded;
        std::lock_guard lock(state()->mutex);
        if (--state()->sender_count == 0) {
            state()->settle_locked(to_wake, discarded);
        }
    }

    // The unlocked push, for a queue with a ring whose tail is not marked; true when queued. When the tail was
    // marked by the time the value was in, waiters may need it: the lock holder's rules run once more.
    static bool push_unlocked(detail::QueueState<T>& queue, T& value) {
        if (!queue.ring.active() || !queue.ring.try_push(value, false)) {
            return false;
        }
        if (queue.ring.tail_marked()) {
            detail::WakeChain to_wake;
            std::vector<T> discarded;
            std::lock_guard lock(queue.mutex);
            queue.settle_locked(to_wake, discarded);
        }
        return true;
    }

    static boost::asio::awaitable<std::expected<void, RuntimeError>> run_send(
        std::shared_ptr<detail::QueueRef<T>> ref, T value, std::optional<CancellationToken> token) {
        detail::QueueState<T>* const state = ref->state.get();
        if (token && token->is_cancelled()) {
            co_return std::unexpected(RuntimeError::cancelled());
        }
        if (push_unlocked(*state, value)) {
            co_return std::expected<void, RuntimeError>{};
        }
        // Lives in this frame; used only when the send has to wait.
        detail::ValueWaiter<T> waiter;
        {
            detail::WakeChain to_wake;
            std::vector<T> discarded;
            std::lock_guard lock(state->mutex);
            if (state->receiving_closed) {
                co_return std::unexpected(RuntimeError::closed());
            }
            if (state->senders.empty() && state->push_locked(value)) {
                state->settle_locked(to_wake, discarded);
                co_return std::expected<void, RuntimeError>{};
            }
            waiter.value.emplace(std::move(value));
            state->senders.push_back(waiter);
            // May let this very sender in at once (a place freed meanwhile); the wait below then ends at once.
            state->settle_locked(to_wake, discarded);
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
        detail::QueueState<T>& queue = *state();
        if (auto value = pop_unlocked(queue)) {
            return std::move(*value);
        }
        detail::WakeChain to_wake;
        std::vector<T> discarded;
        std::lock_guard lock(queue.mutex);
        if (auto value = queue.pop_locked()) {
            queue.settle_locked(to_wake, discarded);
            return std::move(*value);
        }
        if (queue.drained_for_good() && queue.empty_locked()) {
            return std::unexpected(RuntimeError::closed());
        }
        return std::unexpected(RuntimeError::empty());
    }
    /// Refuses further sends (waiting senders get `Closed`); what is queued can still be received, after
    /// which receivers get `Closed`.
    void close() const {
        detail::WakeChain to_wake;
        std::vector<T> discarded;
        std::lock_guard lock(state()->mutex);
        state()->close_receiving_locked(to_wake);
        state()->settle_locked(to_wake, discarded);
    }
    /// Values queued now.
    [[nodiscard]] std::size_t size() const {
        std::lock_guard lock(state()->mutex);
        return state()->size_locked();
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
        detail::WakeChain to_wake;
        std::vector<T> discarded;  // destroyed after the lock is released
        std::lock_guard lock(state()->mutex);
        if (--state()->receiver_count == 0) {
            state()->close_receiving_locked(to_wake);
            state()->settle_locked(to_wake, discarded);
        }
    }

    // The unlocked pop, for a queue with a ring whose head is not marked. When the head was marked by the time
    // the place was freed, a sender may be waiting for it: the lock holder's rules run once more.
    static std::optional<T> pop_unlocked(detail::QueueState<T>& queue) {
        if (!queue.ring.active()) {
            return std::nullopt;
        }
        std::optional<T> value = queue.ring.try_pop(false);
        if (value && queue.ring.head_marked()) {
            detail::WakeChain to_wake;
            std::vector<T> discarded;
            std::lock_guard lock(queue.mutex);
            queue.settle_locked(to_wake, discarded);
        }
        return value;
    }

    static boost::asio::awaitable<std::expected<T, RuntimeError>> run_receive(
        std::shared_ptr<detail::QueueRef<T>> ref, std::optional<CancellationToken> token) {
        detail::QueueState<T>* const state = ref->state.get();
        if (token && token->is_cancelled()) {
            co_return std::unexpected(RuntimeError::cancelled());
        }
        if (auto value = pop_unlocked(*state)) {
            co_return std::move(*value);
        }
        // Lives in this frame; used only when the receive has to wait.
        detail::ValueWaiter<T> waiter;
        {
            detail::WakeChain to_wake;
            std::vector<T> discarded;
            std::lock_guard lock(state->mutex);
            if (auto value = state->pop_locked()) {
                state->settle_locked(to_wake, discarded);
                co_return std::move(*value);
            }
            if (state->drained_for_good() && state->empty_locked()) {
                co_return std::unexpected(RuntimeError::closed());
            }
            state->receivers.push_back(waiter);
            // May hand this very receiver a value pushed without the lock meanwhile; the wait then ends at once.
            state->settle_locked(to_wake, discarded);
        }
        detail::CancellationState* token_state = token ? token->state() : nullptr;
        auto give_back = [&state](detail::Waiter& abandoned) {
            state->give_back_locked(static_cast<detail::ValueWaiter<T>&>(abandoned).value);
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
