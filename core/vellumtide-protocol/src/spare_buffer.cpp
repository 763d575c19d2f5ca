#include "vellumtide/protocol/detail/spare_buffer.hpp"

namespace vellumtide::protocol::detail {
namespace {

// Made on a thread when it first keeps a buffer; at the thread's end it destroys the one kept, and closes the
// slot, so a buffer given back later on that thread (by another thread-local object's destructor) is freed.
struct SpareGuard {
    SpareGuard() noexcept { spare_slot.guarded = true; }
    ~SpareGuard() {
        SpareSlot& slot = spare_slot;
        if (slot.holds) {
            slot.held().~vector();
            slot.holds = false;
        }
        slot.guarded = false;
        slot.closed = true;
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
    if (slot.holds || slot.closed || capacity < spare_min_capacity || capacity > spare_max_capacity) return;
    if (!slot.guarded) {
        thread_local SpareGuard guard;
        (void)guard;
    }
    ::new (static_cast<void*>(slot.storage)) std::vector<std::uint8_t>(std::move(given));
    slot.holds = true;
}

}  // namespace vellumtide::protocol::detail
