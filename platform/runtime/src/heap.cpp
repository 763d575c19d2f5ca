#include "vellumtide/runtime/heap.hpp"

#include <malloc.h>

namespace vellumtide::platform::runtime {

void keep_heap_warm() noexcept {
    // The values the heap's own rule reaches once a 4 MiB block was freed, set from the start: blocks under
    // 4 MiB (file data, stream windows' pieces, frames) come from the heap, and its top is given back only
    // beyond 8 MiB.
    (void)mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    (void)mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024);
}

}  // namespace vellumtide::platform::runtime
