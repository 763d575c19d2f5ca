#pragma once
// A photo a phone announces it has just taken ("photos.new"), with its small preview. The node reads and checks
// the announcement and tells the desktop in a node event (the toast, home digest, photos page and photo backup
// follow it).

#include "vellumtide/protocol/device_id.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vellumtide::core::photos {

/// The most bytes of an announced preview.
inline constexpr std::size_t max_new_photo_thumb_bytes = 98'304;

struct NewPhoto {
    protocol::DeviceId peer;
    std::string id;
    std::string name;
    std::uint64_t size = 0;
    std::int64_t taken = 0;
    std::vector<std::uint8_t> thumb;
    bool screenshot = false;
    bool operator==(const NewPhoto&) const = default;
};

/// A valid photo id, a valid file name, and a preview of at most `max_new_photo_thumb_bytes` (none passes).
[[nodiscard]] bool is_valid_new_photo(const NewPhoto& photo);

}  // namespace vellumtide::core::photos
