#pragma once
// The reconnect loop's waiting rule: exponential back-off from 1 s to 120 s with up to 20 % jitter, reset
// by a session that lasted at least 15 s.

#include <chrono>
#include <optional>

namespace vellumtide::core::node {

inline constexpr std::chrono::nanoseconds initial_backoff = std::chrono::seconds(1);
inline constexpr std::chrono::nanoseconds max_backoff = std::chrono::seconds(120);
inline constexpr std::chrono::seconds long_session{15};
inline constexpr double backoff_jitter = 0.2;

class Backoff {
public:
    [[nodiscard]] std::chrono::nanoseconds delay() const { return m_delay; }
    /// The wait for a draw `u` in [0, 1): the delay lengthened by delay × u × 0.2.
    [[nodiscard]] std::chrono::nanoseconds wait_for(double u) const;
    /// After a back-off wait (elapsed or woken): doubles the delay, never above 120 s.
    void grow();
    void reset() { m_delay = initial_backoff; }
    [[nodiscard]] bool at_initial() const { return m_delay == initial_backoff; }

private:
    std::chrono::nanoseconds m_delay = initial_backoff;
};

/// What follows the end of a watched session: a redial at once (it lasted 15 whole seconds or more) or a
/// back-off. An uptime that could not be measured counts as short.
enum class AfterSession { RedialNow, BackOff };
[[nodiscard]] AfterSession after_session(std::optional<std::chrono::nanoseconds> uptime);

/// What follows a dial: a dial that failed, or one that succeeded but whose session is already gone, backs
/// off. Redialling at once after a session that died on arrival would hammer a phone that keeps dropping it.
[[nodiscard]] AfterSession after_dial(bool succeeded, bool session_live);

/// A uniform draw in [0, 1) from a per-thread generator.
[[nodiscard]] double jitter_draw();

}  // namespace vellumtide::core::node
