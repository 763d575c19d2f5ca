#pragma once
// Sharing this PC's screen with a phone that asked to see it. Capturing and streaming the screen is not part
// of this build: starting a session is refused with a notice, and no session ever runs that could be stopped.

#include "state.hpp"

#include <optional>

namespace vellumtide::desktop::pc_mirror {

/// Starts sharing the screen with the phone of `request`, replacing a running session; in this build it logs
/// "can't start sharing this PC's screen" with "not supported on this PC yet" and toasts the refusal.
void start_session(const state::PcMirrorPrompt& request);
/// Ends sharing this PC's screen and tells the phone; nothing runs in this build.
void stop();
/// The phone that views this PC's screen now; none while nothing is shared (always, in this build).
[[nodiscard]] std::optional<protocol::DeviceId> viewer();

}  // namespace vellumtide::desktop::pc_mirror
