#pragma once
// Following a player's window while a phone watches it: every half second a thread of its own finds the
// player's top-level window (by the player's process) and publishes where it is, for the sharing session to
// read at each tick. A minimised player is shown again behind the other windows so there is a picture to send.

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
/// picture. X windows give no video area of their own, so both are the whole window.
struct WatchedWindow {
    bool found = false;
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
    mutable std::mutex m_mutex;  // the published window and the stop flag
    std::condition_variable m_wake;
    WatchedWindow m_watched;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace vellumtide::desktop::pc_screen
