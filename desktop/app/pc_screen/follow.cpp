#include "pc_screen/follow.hpp"

#include "vellumtide/runtime/thread_name.hpp"

namespace vellumtide::desktop::pc_screen {

ScreenResult<std::unique_ptr<PlayerFollower>> PlayerFollower::start(ProcessOf process, Log log,
                                                                                 const std::string& display) {
    auto x = X11Capture::open(display);
    if (!x) return std::unexpected(x.error());
    std::unique_ptr<PlayerFollower> follower(new PlayerFollower());
    follower->m_process = std::move(process);
    follower->m_log = std::move(log);
    follower->m_x = std::move(*x);
    try {
        follower->m_thread = std::thread([raw = follower.get()] { raw->run(); });
    } catch (const std::system_error& error) {
        return std::unexpected(ScreenError::refused(error.what()));
    }
    return follower;
}

PlayerFollower::~PlayerFollower() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

WatchedWindow PlayerFollower::current() const {
    std::lock_guard lock(m_mutex);
    return m_watched;
}

void PlayerFollower::run() {
    platform::runtime::set_current_thread_name("play-on-phone-follow");
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        lock.unlock();
        WatchedWindow now;
        if (const auto pid = m_process ? m_process() : std::nullopt) {
            if (const auto found = m_x->window_of_process(*pid)) {
                const auto& w = found->entry;
                now.found = true;
                now.window = w.id;
                now.content = {w.x, w.y, w.x + std::int32_t(w.width), w.y + std::int32_t(w.height)};
                now.crop = {0, 0, std::int32_t(w.width), std::int32_t(w.height)};
                if (found->restored && m_log) m_log("the watched player's window was minimized; restoring it behind the others");
            }
        }
        lock.lock();
        m_watched = now;
        m_wake.wait_for(lock, interval, [this] { return m_stop; });
    }
}

}  // namespace vellumtide::desktop::pc_screen
