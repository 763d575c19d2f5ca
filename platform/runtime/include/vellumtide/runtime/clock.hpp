#pragma once
// Time as a dependency: code that sleeps or measures takes a `Clock&`, the program passes the steady clock
// and tests pass a `VirtualClock`, so back-off schedules and 15-second heartbeats run in milliseconds and
// in a fixed order.

#include <chrono>
#include <expected>

#include <boost/asio/awaitable.hpp>

#include "vellumtide/runtime/cancellation.hpp"
#include "vellumtide/runtime/runtime_error.hpp"

namespace vellumtide::platform::runtime {

class Clock {
public:
    using duration = std::chrono::steady_clock::duration;
    using time_point = std::chrono::steady_clock::time_point;

    Clock() = default;
    virtual ~Clock() = default;
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;

    /// The monotonic now. Any thread.
    [[nodiscard]] virtual time_point now() const = 0;
    /// Suspends the awaiting task until `deadline` (returns at once when it has passed). `Cancelled` when
    /// the wait is abandoned (Asio cancellation) or, for the overload with a token, when `token` fires.
    [[nodiscard]] virtual boost::asio::awaitable<std::expected<void, RuntimeError>> sleep_until(time_point deadline) = 0;
    [[nodiscard]] virtual boost::asio::awaitable<std::expected<void, RuntimeError>> sleep_until(
        time_point deadline, const CancellationToken& token) = 0;

    /// `sleep_until(now() + delay)`.
    [[nodiscard]] boost::asio::awaitable<std::expected<void, RuntimeError>> sleep_for(duration delay) {
        return sleep_until(now() + delay);
    }
    [[nodiscard]] boost::asio::awaitable<std::expected<void, RuntimeError>> sleep_for(duration delay,
                                                                                      const CancellationToken& token) {
        return sleep_until(now() + delay, token);
    }
};

/// The real monotonic clock; sleeps are Asio steady timers on the awaiting task's executor.
class SteadyClock final : public Clock {
public:
    [[nodiscard]] time_point now() const override;
    [[nodiscard]] boost::asio::awaitable<std::expected<void, RuntimeError>> sleep_until(time_point deadline) override;
    [[nodiscard]] boost::asio::awaitable<std::expected<void, RuntimeError>> sleep_until(
        time_point deadline, const CancellationToken& token) override;
};

/// The process's steady clock (stateless, so one shared instance serves everybody).
[[nodiscard]] Clock& steady_clock();

}  // namespace vellumtide::platform::runtime
