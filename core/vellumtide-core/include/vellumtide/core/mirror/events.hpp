#pragma once
// The node events of the continuity camera; the node carries them in a `FeatureEvent` (node/events.hpp).

#include "vellumtide/core/mirror/capture.hpp"

#include <cstdint>

namespace vellumtide::core::node::continuity {

/// A picture this PC asked a phone for: received whole, saved when it could be and entered in the timeline.
struct CameraCaptureSaved {
    static constexpr std::uint8_t tag = 38;
    Capture capture;
    bool operator==(const CameraCaptureSaved&) const = default;
};

}  // namespace vellumtide::core::node::continuity
