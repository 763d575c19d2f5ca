/*
 * Sleeps until a steady-clock deadline with an Asio timer on the awaiting task's own executor, and
 * reports an interrupted sleep as `Cancelled`. Given a token, the sleep races the timer against
 * the token's wait.
 */
#include "vellumtide/runtime/clock.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vellumtide::platform::runtime {

namespace asio = boost::asio;

Clock::time_point SteadyClock::now() const { return std::chrono::steady_clock::now(); }

asio::awaitable<std::expected<void, RuntimeError>> SteadyClock::sleep_until(time_point deadline) {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    auto [error] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (error) {
        co_return std::unexpected(RuntimeError::cancelled());
    }
    co_return std::expected<void, RuntimeError>{};
}

asio::awaitable<std::expected<void, RuntimeError>> SteadyClock::sleep_until(time_point deadline,
                                                                           const CancellationToken& token) {
    using namespace asio::experimental::awaitable_operators;
    // The copy in the frame stays valid across the suspension, whatever becomes of the caller's
    // reference.
    auto held = token;
    // Checked before the timer exists, so a fired token wins even over a deadline already passed.
    if (held.is_cancelled()) {
        co_return std::unexpected(RuntimeError::cancelled());
    }
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    auto elapsed = timer.async_wait(asio::as_tuple(asio::use_awaitable));
    auto cancelled = held.cancelled();
    auto race = std::move(elapsed) || std::move(cancelled);
    auto outcome = co_await std::move(race);
    // Index 1 means the token fired first. Index 0 holds the timer's tuple, whose error is set
    // only when the timer was interrupted.
    if (outcome.index() == 1 || std::get<0>(std::get<0>(outcome))) {
        co_return std::unexpected(RuntimeError::cancelled());
    }
    co_return std::expected<void, RuntimeError>{};
}

Clock& steady_clock() {
    static SteadyClock clock;
    return clock;
}

}  // namespace vellumtide::platform::runtime
