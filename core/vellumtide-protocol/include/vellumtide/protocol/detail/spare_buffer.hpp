#pragma once
// One spare byte buffer per thread. A message body that holds a small buffer gives it back here when it is
// done with it (destroyed or replaced), and the next writer on the thread hands its bytes over in that buffer.
// So writing a small body and putting it into a message allocates nothing once the thread has a spare; each
// thread keeps at most one small buffer, freed when the thread ends.

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace vellumtide::protocol::detail {

/// Smallest and largest capacity of a buffer kept as the spare.
inline constexpr std::size_t spare_min_capacity = 64;
inline constexpr std::size_t spare_max_capacity = 256;

/// A thread's spare: room for one vector and what it holds. Trivial to make and to destroy, so reaching it costs
/// no call; the vector it holds is destroyed when the thread ends, by a guard made when it first keeps one
/// (`give_back_buffer_slowly`).
struct SpareSlot {
    enum class State : unsigned char {
        Unguarded,  // nothing kept yet, the guard not yet made
        Empty,      // the guard in place, `storage` holds nothing
        Holding,    // `storage` holds a vector
        Closed,     // the guard has run at thread end: nothing more is kept
    };

    alignas(std::vector<std::uint8_t>) unsigned char storage[sizeof(std::vector<std::uint8_t>)];
    State state = State::Unguarded;

    [[nodiscard]] std::vector<std::uint8_t>& held() noexcept {
        return *std::launder(reinterpret_cast<std::vector<std::uint8_t>*>(storage));
    }
};

inline thread_local constinit SpareSlot spare_slot{};

/// A new empty buffer with capacity for `spare_min_capacity` bytes.
[[nodiscard]] std::vector<std::uint8_t> new_spare_buffer();
/// `give_back_buffer` off its direct path: puts the guard in place and keeps `buffer`, or frees it.
void give_back_buffer_slowly(std::vector<std::uint8_t>&& buffer) noexcept;

/// The buffer this thread gave back last, or a new empty one: either way with capacity for at least
/// `spare_min_capacity` bytes; its size and bytes mean nothing, the caller assigns its own.
[[nodiscard]] inline std::vector<std::uint8_t> take_spare_buffer() {
    SpareSlot& slot = spare_slot;
    if (slot.state != SpareSlot::State::Holding) return new_spare_buffer();
    std::vector<std::uint8_t>& held = slot.held();
    std::vector<std::uint8_t> out(std::move(held));
    held.~vector();
    slot.state = SpareSlot::State::Empty;
    return out;
}

/// Keeps `buffer` as this thread's spare when none is kept and its capacity is within the bounds above;
/// otherwise it is freed here. `buffer` is left empty.
inline void give_back_buffer(std::vector<std::uint8_t>&& buffer) noexcept {
    SpareSlot& slot = spare_slot;
    const std::size_t capacity = buffer.capacity();
    if (slot.state == SpareSlot::State::Empty && capacity >= spare_min_capacity && capacity <= spare_max_capacity) {
        ::new (static_cast<void*>(slot.storage)) std::vector<std::uint8_t>(std::move(buffer));
        slot.state = SpareSlot::State::Holding;
        return;
    }
    give_back_buffer_slowly(std::move(buffer));
}

}  // namespace vellumtide::protocol::detail
