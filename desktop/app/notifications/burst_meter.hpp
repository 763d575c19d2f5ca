#pragma once
// When a run of changes to the notification feed's rows was a burst: enough changes, close enough together,
// that the rows and the views built for them left freed pages behind worth handing back to the system. A
// person's own pace never makes one; a phone's flood does, even when a loaded machine takes it in pieces.

#include <chrono>
#include <cstddef>
#include <optional>

namespace vellumtide::desktop::notifications {

class BurstMeter {
public:
    using Clock = std::chrono::steady_clock;

    /// A burst: at least `operations` changes within `window` of the first of them.
    BurstMeter(std::size_t operations, Clock::duration window) : m_operations(operations), m_window(window) {}

    /// Counts `operations` changes made at `now`. Changes that come after the window of a run still short of a
    /// burst start a new run.
    void note(std::size_t operations, Clock::time_point now) {
        if (m_count == 0 || (m_count < m_operations && now - m_start > m_window)) {
            m_start = now;
            m_count = 0;
        }
        m_count += operations;
    }

    /// Called when the changes pause: the number of changes when they made a burst (and the count starts
    /// again), none otherwise. A run short of a burst is kept while its window lasts, forgotten after.
    [[nodiscard]] std::optional<std::size_t> settle(Clock::time_point now) {
        if (m_count >= m_operations) {
            const std::size_t count = m_count;
            m_count = 0;
            return count;
        }
        if (now - m_start > m_window) m_count = 0;
        return std::nullopt;
    }

private:
    std::size_t m_operations;
    Clock::duration m_window;
    Clock::time_point m_start{};
    std::size_t m_count = 0;
};

}  // namespace vellumtide::desktop::notifications
