#pragma once
// A phone used as a remote, applied to this PC: each admitted event becomes the injection layer's operation,
// and a laser event goes to whoever draws the laser dot.

#include "remote_control/pc_input.hpp"

#include "vellumtide/protocol/messages/input.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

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

/// A phone key from a view of this PC's screen as the PC key it stands for ("back" is Escape, "home" Win+A,
/// "recents" the task view, "notifications" Win+N); none for a name with no PC key.
struct ViewKey {
    std::string_view name;
    std::optional<Modifier> modifier;
};
[[nodiscard]] std::optional<ViewKey> view_key(std::string_view phone_key);

/// Applies one event from a phone's view of this PC's screen: touches and the wheel where the phone points,
/// keys and text; a gamepad is not applied.
void apply_view(PcInput& input, const protocol::MirrorInput& event);

}  // namespace vellumtide::desktop::remote_control
