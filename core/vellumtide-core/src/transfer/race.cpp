/*
 * Turns waits on a pause flag, a cancellation token or a stream into coroutines that each yield
 * one Step. A caller lists such steps and passes them to race, which also folds the runtime's
 * errors into a Step, so one switch on its kind handles the outcome.
 */
#include "transfer/race.hpp"

namespace vellumtide::core::transfer {

namespace runtime = platform::runtime;

boost::asio::awaitable<void> wait_paused(runtime::WatchReceiver<bool>& pause) {
    while (true) {
        // Read before waiting, so a flag that is already set ends the wait without needing another
        // change.
        if (pause.get()) co_return;
        auto changed = co_await pause.changed();
        if (!changed) {
            if (changed.error().kind() != runtime::RuntimeError::Kind::Closed) co_return;  // abandoned
            // The live entry is gone: the flag can no longer be set; only the other branches can end the wait.
            const runtime::CancellationToken never;
            auto forever = never.cancelled();
            co_await std::move(forever);
            co_return;
        }
    }
}

namespace detail {

boost::asio::awaitable<Step> pause_step(runtime::WatchReceiver<bool>& pause) {
    co_await wait_paused(pause);
    co_return Step(Step::Kind::Paused);
}

// The token is taken by value because the coroutine starts only when awaited, perhaps after the
// caller's argument is gone.
boost::asio::awaitable<Step> token_step(runtime::CancellationToken token, Step::Kind kind) {
    co_await token.cancelled();
    co_return Step(kind);
}

boost::asio::awaitable<Step> received_step(FileStream& stream) {
    auto received = co_await stream.wait_received();
    if (!received) co_return Step::failed(std::move(received.error()));
    co_return Step(Step::Kind::End);
}

boost::asio::awaitable<Step> race(std::vector<boost::asio::awaitable<Step>> tasks, const runtime::CancellationToken& token,
                                  std::optional<runtime::Clock::duration> limit, runtime::Clock* clock,
                                  bool random_start) {
    runtime::FirstOfOptions options;
    options.token = token;
    options.time_limit = limit;
    options.clock = clock;
    options.random_start = random_start;
    auto first = co_await runtime::first_of(std::move(tasks), std::move(options));
    // Only a timeout keeps its own kind; other errors become Cancelled. A stream failure is not an
    // error here: it arrives as a winning Step.
    if (!first) {
        if (first.error().kind() == runtime::RuntimeError::Kind::TimedOut) co_return Step(Step::Kind::TimedOut);
        co_return Step(Step::Kind::Cancelled);
    }
    co_return std::move(first->value);
}

}  // namespace detail
}  // namespace vellumtide::core::transfer
