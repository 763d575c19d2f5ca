#pragma once
// PC media paused while a phone is in a call: the media players on the session bus (MPRIS) that are playing are
// asked to pause, and after the call only the ones paused here, and still paused, are asked to play again.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace vellumtide::desktop::calls {

/// Passes asked for in order and run on threads that may start in any order: only the last one asked for runs, so
/// a call that rang and ended at once cannot leave the players paused by a pause that ran after its resume.
class LatestPass {
public:
    /// The ticket of a pass asked for now.
    [[nodiscard]] std::uint64_t ask() { return ++m_asked; }
    /// Runs `pass` (one at a time) unless another pass was asked for after `ticket`.
    bool run(std::uint64_t ticket, const std::function<void()>& pass) {
        std::lock_guard lock(m_mutex);
        if (ticket != m_asked.load()) return false;
        pass();
        return true;
    }

private:
    std::atomic<std::uint64_t> m_asked{0};
    std::mutex m_mutex;
};

/// The players on the session bus paused while a phone was in a call, and the order of the passes asked for.
/// The entry makes one and hands it to everything that pauses PC media; a test makes its own.
class MediaPause : public std::enable_shared_from_this<MediaPause> {
public:
    /// One pause (true) or resume (false) pass; passes never overlap. Blocks on the bus: call it off the GUI
    /// thread.
    void pass(bool pause);
    /// The players paused by the passes and not resumed yet.
    [[nodiscard]] std::set<std::string> paused_players() const;
    /// Runs the pass on a thread of its own, which keeps the object, and returns at once; a pass asked for before
    /// the latest is skipped.
    void pass_later(bool pause);

private:
    std::mutex m_pass_mutex;  // held for a whole pass
    mutable std::mutex m_paused_mutex;
    std::set<std::string> m_paused;
    LatestPass m_order;
};

/// `media->pass_later`, as the facilities that pause PC media take it.
[[nodiscard]] std::function<void(bool pause)> media_pause_on_bus(std::shared_ptr<MediaPause> media);

}  // namespace vellumtide::desktop::calls
