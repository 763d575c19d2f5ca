#pragma once
// A clock for tests: time stands still until the test advances it, and each advance wakes the sleepers
// that became due one deadline at a time, earliest first, so timer-driven code runs deterministically and
// in virtual time only.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/io_context.hpp>

#include "vellumtide/runtime/clock.hpp"

namespace vellumtide::platform::runtime {

class VirtualClock final : public Clock {
public:
    /// Starts at `start` (an arbitrary fixed instant by default).
    explicit VirtualClock(time_point start = time_point{} + std::chrono::hours(1));
    ~VirtualClock() override;

    [[nodiscard]] time_point now() const override;
    [[nodiscard]] boost::asio::awaitable<std::expected<void, RuntimeError>> sleep_until(time_point deadline) override;
    [[nodiscard]] boost::asio::awaitable<std::expected<void, RuntimeError>> sleep_until(
        time_point deadline, const CancellationToken& token) override;

    /// Moves time forward by `delta`. For each distinct deadline that falls inside, earliest first: sets the
    /// time to it, wakes its sleepers in the order they started sleeping, then calls `settle` (when given),
    /// which should let the woken tasks run until they wait again, so sleeps they start are served by the
    /// same advance. Ends with the time at the old time plus `delta`. Any thread; not from inside `settle`.
    void advance(duration delta, const std::function<void()>& settle = {});
    /// As `advance`, up to `target` (nothing when it is not later than now).
    void advance_to(time_point target, const std::function<void()>& settle = {});
    /// How many tasks are sleeping now.
    [[nodiscard]] std::size_t sleepers() const;
    /// The earliest deadline of a sleeping task.
    [[nodiscard]] std::optional<time_point> next_deadline() const;
    /// Whether a task sleeps until exactly `deadline` (other sleepers may come due before it).
    [[nodiscard]] bool sleeps_until(time_point deadline) const;

private:
    struct State;
    static boost::asio::awaitable<std::expected<void, RuntimeError>> run_sleep(std::shared_ptr<State> state,
                                                                              time_point deadline,
                                                                              std::optional<CancellationToken> token);

    std::shared_ptr<State> m_state;
};

/// A `settle` for single-threaded tests: runs `context` on the calling thread until no handler is ready.
void run_until_idle(boost::asio::io_context& context);

}  // namespace vellumtide::platform::runtime
