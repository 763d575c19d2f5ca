#pragma once
// Worker threads of the desktop: detached operating-system threads with a name (or none) and a body. A fatal
// error escaping a body (an exception) is caught at the thread's entry, logged as a "panic:" line and ends
// that thread only.

#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <expected>

namespace vellumtide::desktop::threads {

/// Starts `body` on a detached thread named `name` (also its system name, cut to the system's limit). The
/// system's error when the thread cannot be created; the starter decides what that leads to.
[[nodiscard]] std::expected<void, std::error_code> spawn_named(std::string name, std::function<void()> body);

/// Starts `body` on a detached unnamed thread. A thread that cannot be created is a fatal error
/// "failed to spawn thread".
void spawn(std::function<void()> body);

/// Names the calling thread, one its owner started otherwise and joins: `name` becomes its identity in the
/// fatal-error report and, cut to the system's limit, its system name.
void name_current(std::string name);

/// The name the calling worker thread was started with; empty on other threads.
[[nodiscard]] const std::string& current_name();

}  // namespace vellumtide::desktop::threads
