#pragma once
// Not API: the fixed ring of places a bounded queue keeps its values in, pushed and popped by any number of
// threads without a lock. Each place carries a sequence number saying whether it waits for the push or the pop
// of a given position (D. Vyukov's bounded queue), so pushers meet only on the tail, poppers only on the head.
//
// Each end also carries a mark, set and cleared only by the queue under its lock. A marked end refuses the
// unlocked calls (`slow_ok` false), so the queue can take over that end while it has waiters to serve.
//
// Filling or freeing a place and reading that end's mark afterwards are sequentially consistent, as are setting
// a mark and reading a place afterwards: of a push (pop) that ends as a mark is set, either its caller sees the
// mark or the marker sees the value (the free place). The queue relies on that so no waiter is left behind.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <thread>
#include <utility>

namespace vellumtide::platform::runtime::detail {

template <typename T>
class ValueRing {
public:
    /// A ring of `size` places, at least 2 (with one, a place's number for "filled" would be the one for
    /// "free for the next lap"); none at all for 0 (every call then fails).
    explicit ValueRing(std::size_t size)
        : m_size(size),
          m_pow2(size != 0 && (size & (size - 1)) == 0),
          m_spread_shift(spread_shift(size)),
          m_places(size != 0 ? new Place[size] : nullptr) {
        assert(size != 1);
        for (std::size_t i = 0; i < size; ++i) {
            place(i).sequence.store(i, std::memory_order_relaxed);
        }
    }
    /// No call may run any more: values still inside are destroyed.
    ~ValueRing() {
        const std::uint64_t tail = m_tail.load(std::memory_order_relaxed) >> 1;
        for (std::uint64_t position = m_head.load(std::memory_order_relaxed) >> 1; position != tail; ++position) {
            place(position).value()->~T();
        }
    }
    ValueRing(const ValueRing&) = delete;
    ValueRing& operator=(const ValueRing&) = delete;

    [[nodiscard]] bool active() const noexcept { return m_size != 0; }

    /// Moves `value` into the place after the last; false (value untouched) when the ring is full, or the tail
    /// is marked and `slow_ok` is false.
    [[nodiscard]] bool try_push(T& value, bool slow_ok) noexcept {
        std::uint64_t word = m_tail.load(std::memory_order_relaxed);
        while (true) {
            if ((word & mark) != 0 && !slow_ok) {
                return false;
            }
            const std::uint64_t position = word >> 1;
            Place& at = place(position);
            const auto lap = static_cast<std::int64_t>(at.sequence.load(std::memory_order_seq_cst) - position);
            if (lap == 0) {
                if (m_tail.compare_exchange_weak(word, word + step, std::memory_order_relaxed)) {
                    new (at.storage) T(std::move(value));
                    at.sequence.store(position + 1, std::memory_order_seq_cst);
                    return true;
                }
            } else if (lap < 0) {
                // The place still holds the last lap's value: full, unless a pop has taken it and is freeing
                // it now, which it does without a lock; then the place is waited for, so a free place is not
                // reported full.
                const std::uint64_t head = m_head.load(std::memory_order_seq_cst) >> 1;
                if (head <= position && position - head >= m_size) {
                    return false;
                }
                std::this_thread::yield();
                word = m_tail.load(std::memory_order_relaxed);
            } else {
                word = m_tail.load(std::memory_order_relaxed);
            }
        }
    }

    /// The oldest value; nullopt when there is none, or the head is marked and `slow_ok` is false.
    [[nodiscard]] std::optional<T> try_pop(bool slow_ok) noexcept {
        std::uint64_t word = m_head.load(std::memory_order_relaxed);
        while (true) {
            if ((word & mark) != 0 && !slow_ok) {
                return std::nullopt;
            }
            const std::uint64_t position = word >> 1;
            Place& at = place(position);
            const auto lap = static_cast<std::int64_t>(at.sequence.load(std::memory_order_seq_cst) - (position + 1));
            if (lap == 0) {
                if (m_head.compare_exchange_weak(word, word + step, std::memory_order_relaxed)) {
                    std::optional<T> value(std::move(*at.value()));
                    at.value()->~T();
                    at.sequence.store(position + m_size, std::memory_order_seq_cst);
                    return value;
                }
            } else if (lap < 0) {
                // Nothing in the place yet: empty, unless a push has taken it and is filling it now; then the
                // value is waited for, so a queue holding values is not reported empty.
                if ((m_tail.load(std::memory_order_seq_cst) >> 1) == position) {
                    return std::nullopt;
                }
                std::this_thread::yield();
                word = m_head.load(std::memory_order_relaxed);
            } else {
                word = m_head.load(std::memory_order_relaxed);
            }
        }
    }

    /// Read after a push: true when the tail was marked by then (the queue may have waiters for that value).
    [[nodiscard]] bool tail_marked() const noexcept { return (m_tail.load(std::memory_order_seq_cst) & mark) != 0; }
    /// Read after a pop: true when the head was marked by then.
    [[nodiscard]] bool head_marked() const noexcept { return (m_head.load(std::memory_order_seq_cst) & mark) != 0; }
    /// Under the queue's lock. Return true when the mark was newly set.
    bool mark_tail(bool on) noexcept { return set_mark(m_tail, on); }
    bool mark_head(bool on) noexcept { return set_mark(m_head, on); }

    /// Places taken, values being pushed included; exact while neither end moves without the lock. The head
    /// is read first: it never passes the tail, so the difference cannot go below zero.
    [[nodiscard]] std::size_t taken() const noexcept {
        const std::uint64_t head = m_head.load(std::memory_order_seq_cst) >> 1;
        const std::uint64_t tail = m_tail.load(std::memory_order_seq_cst) >> 1;
        return static_cast<std::size_t>(std::min<std::uint64_t>(tail - head, m_size));
    }
    /// True when the next push finds its place free; stays true while the tail is marked and only the
    /// marker pushes.
    [[nodiscard]] bool next_place_free() const noexcept {
        const std::uint64_t position = m_tail.load(std::memory_order_seq_cst) >> 1;
        return place(position).sequence.load(std::memory_order_seq_cst) == position;
    }

private:
    static constexpr std::uint64_t mark = 1;
    static constexpr std::uint64_t step = 2;

    struct Place {
        std::atomic<std::uint64_t> sequence{0};
        alignas(T) unsigned char storage[sizeof(T)];
        T* value() noexcept { return std::launder(reinterpret_cast<T*>(storage)); }
    };

    static bool set_mark(std::atomic<std::uint64_t>& end, bool on) noexcept {
        const bool marked = (end.load(std::memory_order_relaxed) & mark) != 0;
        if (marked == on) {
            return false;
        }
        if (on) {
            end.fetch_or(mark, std::memory_order_seq_cst);
            return true;
        }
        end.fetch_and(~mark, std::memory_order_seq_cst);
        return false;
    }

    // Places sharing a cache line; consecutive positions are spread over different lines (below).
    static constexpr std::size_t per_line =
        sizeof(Place) <= 32 && 64 % sizeof(Place) == 0 ? 64 / sizeof(Place) : 1;

    // For a ring of a power of two places, at least `per_line` lines of them: how far to shift a place's index
    // to get its slot within its line. Zero (no spreading) otherwise.
    static unsigned spread_shift(std::size_t size) noexcept {
        if (per_line == 1 || size == 0 || (size & (size - 1)) != 0 || size < per_line * per_line) {
            return 0;
        }
        return static_cast<unsigned>(std::countr_zero(size / per_line));
    }

    // Position `p` lives in line `p mod lines`, so a push and a pop a few positions apart (a ring running
    // nearly empty or nearly full) touch different cache lines rather than fighting over one.
    [[nodiscard]] Place& place(std::uint64_t position) const noexcept {
        if (!m_pow2) {
            return m_places[position % m_size];
        }
        const std::uint64_t index = position & (m_size - 1);
        if (m_spread_shift == 0) {
            return m_places[index];
        }
        const std::uint64_t lines = m_size / per_line;
        return m_places[(index & (lines - 1)) * per_line + (index >> m_spread_shift)];
    }

    // Read-only after construction; the two ends below each keep a cache line of their own, so pushers and
    // poppers do not take each other's line for every value.
    const std::size_t m_size;
    const bool m_pow2;
    const unsigned m_spread_shift;
    const std::unique_ptr<Place[]> m_places;
    // Position times two, plus the mark.
    alignas(64) std::atomic<std::uint64_t> m_tail{0};
    alignas(64) std::atomic<std::uint64_t> m_head{0};
    char m_pad[64 - sizeof(std::atomic<std::uint64_t>)] = {};
};

}  // namespace vellumtide::platform::runtime::detail
