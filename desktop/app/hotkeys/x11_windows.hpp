#pragma once
// Other programs' windows on X11, for the window the user came from: the focused window (the window manager's
// active window where there is one), the stacking order from the top, titles (_NET_WM_NAME, else WM_NAME) and
// class names (WM_CLASS), each read over a connection of the reader's own. A window counts only when it is
// shown, belongs to another process (_NET_WM_PID), takes the focus, is no dock, desktop or tool window, and
// has a title.

#include "win/foreground.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace vellumtide::desktop::hotkeys {

/// The reader of the display named by DISPLAY; none without a display. `own_pid`'s windows never count.
[[nodiscard]] std::shared_ptr<win::foreground::WindowReader> x11_window_reader(std::uint32_t own_pid);

}  // namespace vellumtide::desktop::hotkeys
