#pragma once
// The system's requests to end the program, and the bound on every quit. SIGTERM (a logout, a service manager's
// stop, `kill`), SIGINT and SIGHUP start the quit the tray's Quit starts; their handler only writes the signal's
// number into a pipe, which a thread of its own reads, so nothing but that write runs inside the handler. Once a
// quit has begun the process ends after `quit_bound` whatever still waits, with a log line; a second signal ends
// it at once.

#include <chrono>
#include <functional>
#include <string_view>
#include <system_error>

namespace vellumtide::desktop::quit_signals {

/// How long a quit may take, from the first signal or the end of the event loop, before the process ends anyway.
inline constexpr std::chrono::seconds quit_bound{12};

/// Installs the handlers and starts their reading thread, once per process (a later call changes nothing). A
/// signal that comes before `on_quit` waits for it. The system's error when the pipe or the thread cannot be made;
/// the signals then keep their default action.
[[nodiscard]] std::error_code install();

/// What the first signal runs: the program's orderly quit, on the reading thread. Runs at once when a signal came
/// already. Any thread.
void on_quit(std::function<void()> quit);

/// What must not outlast a quit cut short (by its bound or a second signal): run on the reading thread just before
/// the process ends, while the rest of the program may still be stuck where it was. Short and self-contained:
/// taking down mounts, not saving state. Any thread.
void on_cut_short(std::function<void()> last);

/// Names the quit's step under way: a quit cut short (by its bound or a second signal) says in its log line which
/// step it was held in. Any thread.
void quit_step(std::string_view step);

/// The quit is under way (the event loop has returned): the process ends `quit_bound` from now at the latest,
/// or earlier when a signal started the quit. Any thread; later calls change nothing.
void quit_began();

/// From now on, a process ended by `exit` before `quit_began` (a library giving up inside the event loop: Qt's
/// X platform does so when the display goes away) ends as a quit cut short does, with the `on_cut_short` step
/// and a log line, instead of destroying the program's statics while its threads still use them. Call once the
/// program's threads run, just before the event loop; later calls change nothing.
void end_unplanned_exits();

}  // namespace vellumtide::desktop::quit_signals
