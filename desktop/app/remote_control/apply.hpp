#pragma once
// A phone used as a remote, applied to this PC: each admitted event becomes the injection layer's operation,
// and a laser event goes to whoever draws the laser dot.

#include "remote_control/pc_input.hpp"

#include "vellumtide/protocol/messages/input.hpp"

#include <cstdint>
#include <functional>

namespace vellumtide::desktop::remote_control {

/// The key a presentation command presses, and its press flags.
struct SlideKey {
    std::uint16_t vk;
    std::uint32_t flags;
};
[[nodiscard]] SlideKey slide_key(protocol::RemoteInput::SlideAction action);

/// Shows (`on`) or hides the laser at (x, y), fractions of the screen.
using LaserSink = std::function<void(bool on, float x, float y)>;

/// Applies one event: moves, buttons, wheel, text, keys and slides through `input`, the laser through `laser`.
void apply(PcInput& input, const protocol::RemoteInput& event, const LaserSink& laser);

}  // namespace vellumtide::desktop::remote_control
