#pragma once
// Input from a phone used as a remote. Today: its laser pointer, shown as a dot over this PC's screen while the
// phone holds it on, and hidden when the phone lets go, falls silent for more than four seconds, or may no
// longer drive this PC.

#include "core_host.hpp"

#include "vellumtide/protocol/device_id.hpp"

#include <chrono>

namespace vellumtide::desktop::remote_input {

/// How long a laser stays on without an event that keeps it on, and how often that is checked.
inline constexpr std::chrono::milliseconds laser_timeout{4000};
inline constexpr std::chrono::milliseconds laser_check_every{500};

/// Shows `device`'s laser at (`x`, `y`), fractions of the screen clamped to 0..1, or hides it when `on` is
/// false. Notifies only a real change; the first laser-on starts the watchdog on `host`'s runtime.
void laser(core_host::CoreHost& host, const protocol::DeviceId& device, bool on, float x, float y);

/// Hides any laser; a running watchdog ends at its next check.
void clear_laser(core_host::CoreHost& host);

}  // namespace vellumtide::desktop::remote_input
