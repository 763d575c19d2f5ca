#pragma once
// The node events of the phone's photo library; the node carries them in a `FeatureEvent` (node/events.hpp).

#include "vellumtide/core/photos/new_photo.hpp"
#include "vellumtide/protocol/device_id.hpp"

#include <cstdint>

namespace vellumtide::core::photos {

/// A photo or screenshot the phone has just taken, checked and kept by the node's rules; `item.peer` is the phone.
struct PhotoAdded {
    static constexpr std::uint8_t tag = 19;
    NewPhoto item;
    bool operator==(const PhotoAdded&) const = default;
};
struct PhotosChanged {
    static constexpr std::uint8_t tag = 20;
    protocol::DeviceId peer;
    bool operator==(const PhotosChanged&) const = default;
};

}  // namespace vellumtide::core::photos
