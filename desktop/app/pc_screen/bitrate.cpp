#include "pc_screen/bitrate.hpp"

#include "pc_screen/encoder.hpp"

#include <algorithm>

namespace vellumtide::desktop::pc_screen {

using namespace std::chrono_literals;

BitrateControl::BitrateControl(std::uint32_t ceiling, Clock::time_point now)
    : m_ceiling(ceiling), m_current(ceiling), m_last_adjust(now) {}

std::optional<std::uint32_t> BitrateControl::dropped(Clock::time_point now) {
    m_last_congestion = now;
    // Once the viewer reports what arrives, its reports steer the rate and drops alone no longer do.
    if (m_feedback_seen || now - m_last_adjust < 2s) return std::nullopt;
    const std::uint32_t lower = std::max(m_current / 4 * 3, min_bitrate);
    if (lower >= m_current) return std::nullopt;
    return lower;
}

std::optional<std::uint32_t> BitrateControl::throughput(std::uint64_t report, Clock::time_point now) {
    if (report == 0) return std::nullopt;
    m_feedback_seen = true;
    m_last_congestion = now;
    if (now - m_last_adjust < 1s) return std::nullopt;
    std::uint64_t target = report <= 6'135'667'569ULL ? report / 10 * 7 : 4'294'967'295ULL;
    target = std::max<std::uint64_t>(target, m_current / 2);
    target = std::max<std::uint64_t>(target, min_bitrate);
    if (target >= m_current) return std::nullopt;
    return static_cast<std::uint32_t>(target);
}

std::optional<std::uint32_t> BitrateControl::calm(Clock::time_point now) {
    const bool calm = !m_last_congestion || now - *m_last_congestion >= 10s;
    if (!calm || m_current >= m_ceiling || now - m_last_adjust < 10s) return std::nullopt;
    const std::uint64_t raised = static_cast<std::uint64_t>(m_current / 4) * 5;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(raised, m_ceiling));
}

void BitrateControl::applied(std::uint32_t rate, Clock::time_point now) {
    m_current = rate;
    m_last_adjust = now;
}

}  // namespace vellumtide::desktop::pc_screen
