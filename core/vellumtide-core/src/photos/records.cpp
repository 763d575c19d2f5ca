/*
 * Decides which photo IDs are acceptable and picks the acceptable ones out of a list.
 */
#include "vellumtide/core/photos/records.hpp"

#include <algorithm>

namespace vellumtide::core::photos {

namespace {
constexpr std::size_t max_photo_id_bytes = 64;
}

bool is_photo_id(std::string_view id) {
    // The empty test is needed because all_of is true for an empty range. The range 0x21 to 0x7e
    // is printable ASCII without the space.
    return !id.empty() && id.size() <= max_photo_id_bytes &&
           std::ranges::all_of(id, [](char c) { return c >= 0x21 && c <= 0x7e; });
}

// Order and duplicates are kept, and invalid IDs don't count towards `most`: with 2, the list "a",
// "", "b", "c" gives "a", "b".
std::vector<std::string> valid_ids(std::vector<std::string> ids, std::size_t most) {
    std::vector<std::string> kept;
    for (auto& id : ids) {
        if (kept.size() == most) break;
        if (is_photo_id(id)) kept.push_back(std::move(id));
    }
    return kept;
}

}  // namespace vellumtide::core::photos
