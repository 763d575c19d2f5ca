#pragma once
// Input from a phone used as a remote. Its laser pointer, shown as a dot over this PC's screen while the phone
// holds it on, and hidden when the phone lets go, falls silent for more than four seconds, or may no longer
// drive this PC. And the pending remote-input prompt, taken down once no input has reached this PC for more than
// four seconds.

#include "vellumtide/protocol/device_id.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace vellumtide::desktop::core_host {
class CoreHost;
}

namespace vellumtide::desktop::remote_input {

/// How long a laser, or the remote-input prompt, stays without an input that keeps it, and how often that is
/// checked.
inline constexpr std::chrono::milliseconds laser_timeout{4000};
inline constexpr std::chrono::milliseconds laser_check_every{500};
inline constexpr std::chrono::milliseconds input_quiet_after{4000};

/// When the laser and the input last reached this PC, in milliseconds since 1970 (0: none kept). The program
/// makes one and hands it to the parts that take a phone's input (remote control, the screen share) and to the
/// features' context: the atomic swap makes sure at most one watch runs for each. It outlives the host's
/// runtime, where its watches run.
struct Times {
    std::atomic<std::uint64_t> last_laser_ms{0};
    std::atomic<std::uint64_t> last_input_ms{0};
};

/// Shows `device`'s laser at (`x`, `y`), fractions of the screen clamped to 0..1, or hides it when `on` is
/// false. Notifies only a real change; the first laser-on starts the watchdog on `host`'s runtime.
void laser(core_host::CoreHost& host, Times& times, const protocol::DeviceId& device, bool on, float x, float y);

/// Hides any laser; a running watchdog ends at its next check.
void clear_laser(core_host::CoreHost& host, Times& times);

/// A phone's input reached this PC: the time is kept, and the first input after a quiet spell starts the
/// watch that dismisses the remote-input prompt once input stops.
void input_arrived(core_host::CoreHost& host, Times& times);

/// Clears the kept input time and the pending remote-input prompt; notifies when a prompt was showing.
void dismiss_prompt(core_host::CoreHost& host, Times& times);

/// One check of a quiet watch: `last` the kept time (0: none), `now` the wall clock (none before 1970), both in
/// milliseconds since 1970. `End` when nothing is kept, `Quiet` when more than `after` passed (a time in the
/// future counts as none passed), else `Keep`.
enum class Check { Keep, Quiet, End };
[[nodiscard]] Check check_quiet(std::uint64_t last, std::optional<std::uint64_t> now, std::chrono::milliseconds after);

}  // namespace vellumtide::desktop::remote_input
