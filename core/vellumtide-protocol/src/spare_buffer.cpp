#include "vellumtide/protocol/detail/spare_buffer.hpp"

namespace vellumtide::protocol::detail {
namespace {

// Made on a thread when it first keeps a buffer; at the thread's end it destroys the one kept, and closes the
// slot, so a buffer given back later on that thread (by another thread-local object's destructor) is freed.
struct SpareGuard {
    SpareGuard() noexcept { spare_slot.state = SpareSlot::State::Empty; }
    ~SpareGuard() {
        SpareSlot& slot = spare_slot;
        if (slot.state == SpareSlot::State::Holding) slot.held().~vector();
        slot.state = SpareSlot::State::Closed;
    }
    SpareGuard(const SpareGuard&) = delete;
    SpareGuard& operator=(const SpareGuard&) = delete;
};

}  // namespace

std::vector<std::uint8_t> new_spare_buffer() {
    std::vector<std::uint8_t> fresh;
    fresh.reserve(spare_min_capacity);
    return fresh;
}

void give_back_buffer_slowly(std::vector<std::uint8_t>&& buffer) noexcept {
    SpareSlot& slot = spare_slot;
    std::vector<std::uint8_t> given(std::move(buffer));
    const std::size_t capacity = given.capacity();
    if (capacity < spare_min_capacity || capacity > spare_max_capacity) return;
    if (slot.state == SpareSlot::State::Unguarded) {
        thread_local SpareGuard guard;
        (void)guard;
    }
    if (slot.state != SpareSlot::State::Empty) return;
    ::new (static_cast<void*>(slot.storage)) std::vector<std::uint8_t>(std::move(given));
    slot.state = SpareSlot::State::Holding;
}

}  // namespace vellumtide::protocol::detail
