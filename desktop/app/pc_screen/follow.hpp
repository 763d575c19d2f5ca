#pragma once
// Following a player's window while a phone watches it: every half second a thread of its own finds the
// player's top-level window (by the player's process) and publishes where its video shows, for the sharing
// session to read at each tick: the video element, else the page's document area, that the player's
// accessibility tree gives, else the whole window. A minimised player is shown again behind the other windows so
// there is a picture to send; a window missing for a moment keeps its last place.

#include "pc_screen/accessible_area.hpp"
#include "pc_screen/x11_capture.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vellumtide::desktop::pc_screen {

/// Where the followed player shows: its video area on the screen and the same area in the window's own
/// picture, as last found.
struct WatchedWindow {
    /// Once found, kept: a pass that misses the window leaves the last place published.
    bool found = false;
    /// The player is gone for good: it left the bus, or its window stayed away for `window_gone_limit`.
    bool gone = false;
    Region content;
    Region crop;
    std::uint32_t window = 0;
    bool operator==(const WatchedWindow&) const = default;
};

class PlayerFollower {
public:
    /// The player's process now; none while it is not on the bus.
    using ProcessOf = std::function<std::optional<std::uint32_t>()>;
    using Log = std::function<void(std::string)>;

    /// How often the window is looked for again.
    static constexpr std::chrono::milliseconds interval{500};
    /// How long a player with an accessibility tree but no video element yet is given to show one (a page
    /// still loading) before its document area, or its whole window, is taken.
    static constexpr std::chrono::seconds video_wait{2};
    /// How long a found window may stay away before its player counts as gone.
    static constexpr std::chrono::seconds window_gone_limit{10};

    /// Connects to `display` (DISPLAY when empty) and starts the thread; why not, otherwise.
    [[nodiscard]] static ScreenResult<std::unique_ptr<PlayerFollower>> start(ProcessOf process, Log log,
                                                                                           const std::string& display = {});
    /// Stops the thread and waits for it.
    ~PlayerFollower();
    PlayerFollower(const PlayerFollower&) = delete;
    PlayerFollower& operator=(const PlayerFollower&) = delete;

    [[nodiscard]] WatchedWindow current() const;

private:
    PlayerFollower() = default;
    void run();

    ProcessOf m_process;
    Log m_log;
    std::unique_ptr<X11Capture> m_x;
    std::unique_ptr<AccessibleAreas> m_areas;  // none without an accessibility bus
    mutable std::mutex m_mutex;  // the published window and the stop flag
    std::condition_variable m_wake;
    WatchedWindow m_watched;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace vellumtide::desktop::pc_screen
