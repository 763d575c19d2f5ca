/*
 * A thread looks up the player's window at a fixed interval, narrows it to the video or page area
 * and publishes the result, which current() copies out. The mutex guards only the published window
 * and the stop flag; the slow window and accessibility lookups run without it, so readers don't
 * wait for them. The callbacks and connections must be in place before the thread starts, because
 * it uses them unlocked.
 */
#include "pc_screen/follow.hpp"

#include "vellumtide/runtime/thread_name.hpp"

#include <algorithm>

namespace vellumtide::desktop::pc_screen {

ScreenResult<std::unique_ptr<PlayerFollower>> PlayerFollower::start(ProcessOf process, Log log,
                                                                                 const std::string& display) {
    auto x = X11Capture::open(display);
    if (!x) return std::unexpected(x.error());
    std::unique_ptr<PlayerFollower> follower(new PlayerFollower());
    follower->m_process = std::move(process);
    follower->m_log = std::move(log);
    follower->m_x = std::move(*x);
    // May be null; run() then publishes the whole window.
    follower->m_areas = AccessibleAreas::open();
    try {
        // Started last. The raw pointer stays valid because the destructor joins the thread before
        // the members go.
        follower->m_thread = std::thread([raw = follower.get()] { raw->run(); });
    } catch (const std::system_error& error) {
        return std::unexpected(ScreenError::refused(error.what()));
    }
    return follower;
}

PlayerFollower::~PlayerFollower() {
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex, so the thread can't miss it between testing the flag and going to
        // sleep.
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

WatchedWindow PlayerFollower::current() const {
    std::lock_guard lock(m_mutex);
    return m_watched;
}

namespace {

/// `area` where it lies inside `frame`; none when too little of it does.
std::optional<Region> inside(Region area, Region frame) {
    // The overlap of both: an area from 50 to 500 in a frame from 100 to 900 keeps 100 to 500.
    // Regions that don't meet give a negative side, which the size check also turns away.
    const Region kept{std::max(area.left, frame.left), std::max(area.top, frame.top), std::min(area.right, frame.right),
                      std::min(area.bottom, frame.bottom)};
    if (kept.right - kept.left < min_area_side || kept.bottom - kept.top < min_area_side) return std::nullopt;
    return kept;
}

}  // namespace

void PlayerFollower::run() {
    using Clock = std::chrono::steady_clock;
    platform::runtime::set_current_thread_name("play-on-phone-follow");
    // The wait for a video counts from here, not from when the window is found, so it is granted
    // once per follower.
    const auto started = Clock::now();
    std::optional<Clock::time_point> missing_since;
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        lock.unlock();
        std::optional<WatchedWindow> seen;
        bool waiting = false;  // a tree without its video yet: nothing new published this pass
        // Asked again on each pass, so a player that comes back under another process is followed
        // too.
        const auto pid = m_process ? m_process() : std::nullopt;
        if (pid) {
            if (const auto found = m_x->window_of_process(*pid)) {
                const auto& w = found->entry;
                const Region frame{w.x, w.y, w.x + std::int32_t(w.width), w.y + std::int32_t(w.height)};
                Region area = frame;
                if (m_areas) {
                    const auto video = m_areas->find(*pid, AreaRole::Video);
                    if (const auto kept = video.area ? inside(*video.area, frame) : std::nullopt) {
                        area = *kept;
                    } else if (video.has_tree && Clock::now() - started < video_wait) {
                        waiting = true;
                    } else if (video.has_tree) {
                        const auto page = m_areas->find(*pid, AreaRole::Document);
                        if (const auto kept = page.area ? inside(*page.area, frame) : std::nullopt) area = *kept;
                    }
                }
                if (!waiting) {
                    // `content` is in screen coordinates, `crop` relative to the window: with the
                    // frame at 100,50, an area starting at 300,150 has a crop starting at 200,100.
                    // Finding the window again also clears `gone`.
                    seen = WatchedWindow{true, false, area,
                                         {area.left - frame.left, area.top - frame.top, area.right - frame.left,
                                          area.bottom - frame.top},
                                         w.id};
                }
                if (found->restored && m_log) m_log("the watched player's window was minimized; restoring it behind the others");
            }
        }
        const auto now = Clock::now();
        bool went_missing = false;
        bool went_gone = false;
        lock.lock();
        if (seen) {
            m_watched = *seen;
            missing_since.reset();
        } else if (m_watched.found && !waiting && !m_watched.gone) {
            // The last place is kept: a player that hides its window for a moment keeps the phone.
            if (!missing_since) {
                missing_since = now;
                went_missing = true;
            }
            // With no process the player is gone at once; with one, a window lost at second 3
            // counts as gone from the first pass at or after second 13.
            if (!pid || now - *missing_since >= window_gone_limit) m_watched.gone = went_gone = true;
        }
        // Logging happens unlocked, so a log callback may call current() without a deadlock.
        lock.unlock();
        if (went_missing && m_log) m_log("the watched player's window is gone for now; keeping its place");
        if (went_gone && m_log) m_log(pid ? "the watched player's window stayed away; its player counts as gone"
                                          : "the watched player left; its window counts as gone");
        lock.lock();
        // The wait releases the mutex while asleep, and its predicate catches a stop requested
        // during the pass.
        m_wake.wait_for(lock, interval, [this] { return m_stop; });
    }
}

}  // namespace vellumtide::desktop::pc_screen
