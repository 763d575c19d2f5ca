#pragma once
// How the shared screen's bit rate follows the link: drops that need a key frame lower it by a quarter at most
// every 2 s until the viewer reports its throughput, a report lowers it towards 70 % of what arrived (never below
// half at once), and 10 s without congestion raise it by a quarter at most every 10 s up to the ceiling. Never
// below 500 kbit/s. Each step only says what to ask of the encoder; `applied` records what it took.

#include <chrono>
#include <cstdint>
#include <optional>

namespace vellumtide::desktop::pc_screen {

class BitrateControl {
public:
    using Clock = std::chrono::steady_clock;

    /// `ceiling` is both the starting rate and the most ever asked for.
    BitrateControl(std::uint32_t ceiling, Clock::time_point now);

    [[nodiscard]] std::uint32_t current() const { return m_current; }
    [[nodiscard]] std::uint32_t ceiling() const { return m_ceiling; }

    /// A picture was dropped and the stream now waits for a key frame: the lower rate to ask for, if any.
    [[nodiscard]] std::optional<std::uint32_t> dropped(Clock::time_point now);
    /// The viewer's throughput report in bits per second (0: none since the last look).
    [[nodiscard]] std::optional<std::uint32_t> throughput(std::uint64_t report, Clock::time_point now);
    /// Once per picture: the higher rate to ask for after a calm spell, if any.
    [[nodiscard]] std::optional<std::uint32_t> calm(Clock::time_point now);
    /// The encoder took `rate`.
    void applied(std::uint32_t rate, Clock::time_point now);

private:
    std::uint32_t m_ceiling;
    std::uint32_t m_current;
    Clock::time_point m_last_adjust;
    std::optional<Clock::time_point> m_last_congestion;
    bool m_feedback_seen = false;
};

}  // namespace vellumtide::desktop::pc_screen
