/*
 * Works out how long the reconnect loop waits and whether it waits at all; the waiting functions
 * take the random draw as an argument, so only jitter_draw holds hidden state.
 */
#include "node/backoff.hpp"

#include <cmath>
#include <random>

namespace vellumtide::core::node {

std::chrono::nanoseconds Backoff::wait_for(double u) const {
    // With a delay of 4 s and u = 0.5 the jitter is 4 s × 0.1 = 400 ms, so the wait is 4.4 s;
    // m_delay itself stays at 4 s.
    const auto jitter = std::llround(static_cast<double>(m_delay.count()) * (u * backoff_jitter));
    return m_delay + std::chrono::nanoseconds(jitter);
}

void Backoff::grow() {
    const auto doubled = m_delay * 2;
    m_delay = doubled > max_backoff ? max_backoff : doubled;
}

AfterSession after_session(std::optional<std::chrono::nanoseconds> uptime) {
    // The cast drops the fraction: 14.9 s counts as 14 and backs off.
    if (uptime && std::chrono::duration_cast<std::chrono::seconds>(*uptime) >= long_session) {
        return AfterSession::RedialNow;
    }
    return AfterSession::BackOff;
}

AfterSession after_dial(bool succeeded, bool session_live) {
    return succeeded && session_live ? AfterSession::RedialNow : AfterSession::BackOff;
}

double jitter_draw() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

}  // namespace vellumtide::core::node
