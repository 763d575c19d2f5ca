#pragma once
// Pictures of this PC's X11 screen for sharing: the whole screen with the pointer drawn in, a rectangle of it,
// or one top-level window, read through the MIT-SHM extension into BGRA pictures; and the window list the
// window manager keeps (_NET_CLIENT_LIST).

#include "pc_screen/picture.hpp"
#include "pc_screen/screen_error.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::desktop::pc_screen {

/// A rectangle of the screen in pixels: left, top, right, bottom.
struct Region {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const Region&) const = default;
};

/// One window the window manager lists.
struct WindowEntry {
    std::uint32_t id = 0;
    std::string title;
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
    /// The process that says it owns the window (_NET_WM_PID); 0 when it says nothing.
    std::uint32_t pid = 0;
};

class X11Capture {
public:
    /// Connects to `display` (DISPLAY when empty) and sets up the shared-memory segment; why not, otherwise.
    [[nodiscard]] static ScreenResult<std::unique_ptr<X11Capture>> open(const std::string& display = {});
    ~X11Capture();
    X11Capture(const X11Capture&) = delete;
    X11Capture& operator=(const X11Capture&) = delete;

    /// The screen's size in pixels.
    [[nodiscard]] Size desktop_size() const;

    /// The whole screen (no region, with the pointer drawn in where it is showing) or the region, stretched to
    /// `to` into `out`. The source size, or none when no picture was taken.
    [[nodiscard]] std::optional<Size> capture_screen(std::optional<Region> region, Size to, std::vector<std::uint8_t>& out);

    /// One window's picture at its own size into `out`: its own while all of it is on the screen, its part on
    /// the screen (black for the rest) when it is partly off, the last picture (black at first) while it is
    /// hidden; none only when the window no longer exists.
    [[nodiscard]] std::optional<Size> capture_window(std::uint32_t window, std::vector<std::uint8_t>& out);

    /// The windows in the window manager's client list, in its order. Without a window manager, the root's own
    /// children that show, take part in the window order (not override-redirect) and have a title.
    [[nodiscard]] std::vector<WindowEntry> windows();

    /// A top-level window of the process `pid` (its _NET_WM_PID), the largest that shows. When none shows but
    /// one is minimised, that one is shown again below every other window, without the focus, and `restored`
    /// says so. None when the process has no window.
    struct ProcessWindow {
        WindowEntry entry;
        bool restored = false;
    };
    [[nodiscard]] std::optional<ProcessWindow> window_of_process(std::uint32_t pid);

private:
    X11Capture() = default;
    struct State;
    bool read(std::uint32_t drawable, std::int32_t x, std::int32_t y, Size size, std::vector<std::uint8_t>& out);
    void draw_pointer(Size source, Size to, std::vector<std::uint8_t>& out);
    std::unique_ptr<State> m;
};

}  // namespace vellumtide::desktop::pc_screen
