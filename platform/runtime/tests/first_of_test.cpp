#include "vellumtide/runtime/first_of.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support.hpp"
#include "vellumtide/runtime/channel.hpp"
#include "vellumtide/runtime/virtual_clock.hpp"

namespace vellumtide::platform::runtime {
namespace {

using test::is_ready;
using test::run_to_end;
using test::start;
namespace asio = boost::asio;

// Marks when a task's frame is destroyed: its cleanup ran.
struct CleanupMark {
    int* cleaned;
    ~CleanupMark() { ++*cleaned; }
};

asio::awaitable<int> sleeper(VirtualClock& clock, std::chrono::seconds delay, int result, int* cleaned) {
    CleanupMark mark{cleaned};
    (void)co_await clock.sleep_for(delay);
    co_return result;
}

asio::awaitable<int> receiver(Receiver<int> rx, int* cleaned) {
    CleanupMark mark{cleaned};
    auto value = co_await rx.receive();
    co_return value ? *value : -1;
}

// The session's "first activity to finish ends the others".
TEST(FirstOf, FirstToFinishWinsAndTheOthersAreDroppedWithTheirCleanupRun) {
    asio::io_context context;
    VirtualClock clock;
    auto [tx, rx] = make_bounded_channel<int>(1);
    int cleaned = 0;
    std::vector<asio::awaitable<int>> tasks;
    tasks.push_back(sleeper(clock, std::chrono::seconds(15), 0, &cleaned));
    tasks.push_back(receiver(rx, &cleaned));
    tasks.push_back(sleeper(clock, std::chrono::seconds(3), 2, &cleaned));
    auto raced = start(context, first_of(std::move(tasks)));
    run_until_idle(context);
    EXPECT_EQ(clock.sleepers(), 2U);

    clock.advance(std::chrono::seconds(3), [&] { run_until_idle(context); });
    ASSERT_TRUE(is_ready(raced));
    auto result = raced.get();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->index, 2U);
    EXPECT_EQ(result->value, 2);
    EXPECT_EQ(cleaned, 3) << "a losing task was not ended before first_of returned";
    EXPECT_EQ(clock.sleepers(), 0U);
    ASSERT_TRUE(tx.try_send(9));
    EXPECT_EQ(rx.try_receive().value(), 9) << "the dropped receive took a value";
}

TEST(FirstOf, TimeLimitAndTokenEndTheRace) {
    asio::io_context context;
    VirtualClock clock;
    int cleaned = 0;
    {
        std::vector<asio::awaitable<int>> tasks;
        tasks.push_back(sleeper(clock, std::chrono::seconds(10), 0, &cleaned));
        FirstOfOptions options;
        options.time_limit = std::chrono::seconds(3);
        options.clock = &clock;
        auto raced = start(context, first_of(std::move(tasks), options));
        run_until_idle(context);
        clock.advance(std::chrono::seconds(3), [&] { run_until_idle(context); });
        ASSERT_TRUE(is_ready(raced));
        EXPECT_EQ(raced.get().error().kind(), RuntimeError::Kind::TimedOut);
    }
    {
        CancellationToken token;
        std::vector<asio::awaitable<int>> tasks;
        tasks.push_back(sleeper(clock, std::chrono::seconds(10), 0, &cleaned));
        FirstOfOptions options;
        options.token = token;
        auto raced = start(context, first_of(std::move(tasks), options));
        run_until_idle(context);
        token.cancel();
        run_until_idle(context);
        ASSERT_TRUE(is_ready(raced));
        EXPECT_EQ(raced.get().error().kind(), RuntimeError::Kind::Cancelled);
    }
    EXPECT_EQ(cleaned, 2);
}

asio::awaitable<int> note_start(std::vector<int>* started, int id) {
    started->push_back(id);
    co_return id;
}

// Tasks ready at once: without random start the first always wins; with it, each position gets to start.
TEST(FirstOf, RandomStartVariesWhichTaskStartsFirst) {
    asio::io_context context;
    std::set<int> first_started;
    std::set<int> winners_in_order;
    for (int round = 0; round < 200; ++round) {
        for (bool random : {false, true}) {
            std::vector<int> started;
            std::vector<asio::awaitable<int>> tasks;
            for (int id = 0; id < 7; ++id) {
                tasks.push_back(note_start(&started, id));
            }
            FirstOfOptions options;
            options.random_start = random;
            auto result = run_to_end(context, first_of(std::move(tasks), options));
            ASSERT_TRUE(result);
            ASSERT_FALSE(started.empty());
            if (random) {
                first_started.insert(started.front());
            } else {
                winners_in_order.insert(started.front());
            }
        }
    }
    EXPECT_EQ(winners_in_order, std::set<int>{0});
    EXPECT_GE(first_started.size(), 5U) << "random start keeps favouring the same tasks";
}

asio::awaitable<int> thrower() {
    throw std::runtime_error("boom");
    co_return 0;
}

TEST(FirstOf, ExceptionOfTheWinnerIsRethrown) {
    asio::io_context context;
    VirtualClock clock;
    int cleaned = 0;
    std::vector<asio::awaitable<int>> tasks;
    tasks.push_back(thrower());
    tasks.push_back(sleeper(clock, std::chrono::seconds(1), 1, &cleaned));
    EXPECT_THROW(run_to_end(context, first_of(std::move(tasks))), std::runtime_error);
    EXPECT_EQ(cleaned, 1);
}

// A session-like race on two worker threads: the reader wins when a value arrives from another thread,
// and the sleeping activity is ended with it.
TEST(FirstOf, RaceOnWorkerThreadsEndsWithTheFirstEvent) {
    auto runtime = Runtime::start({.worker_threads = 2, .blocking_threads = 1}).value();
    for (int round = 0; round < 50; ++round) {
        auto [tx, rx] = make_bounded_channel<int>(1);
        CancellationToken token;
        auto raced = asio::co_spawn(
            runtime->executor(),
            [rx = rx, token]() -> asio::awaitable<std::expected<FirstOf<int>, RuntimeError>> {
                std::vector<asio::awaitable<int>> tasks;
                tasks.push_back([](Receiver<int> r) -> asio::awaitable<int> {
                    auto value = co_await r.receive();
                    co_return value ? *value : -1;
                }(rx));
                tasks.push_back([](CancellationToken t) -> asio::awaitable<int> {
                    (void)co_await steady_clock().sleep_for(std::chrono::hours(1), t);
                    co_return -2;
                }(token));
                FirstOfOptions options;
                options.random_start = true;
                auto result = co_await first_of(std::move(tasks), options);
                co_return result;
            },
            asio::use_future);
        ASSERT_TRUE(tx.try_send(round));
        ASSERT_EQ(raced.wait_for(test::time_limit), std::future_status::ready);
        auto result = raced.get();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->index, 0U);
        EXPECT_EQ(result->value, round);
    }
}

// Counts how many tasks are inside a step at once.
struct Overlap {
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
};

asio::awaitable<void> step(Overlap& overlap) {
    const int now = overlap.inside.fetch_add(1) + 1;
    int seen = overlap.most.load();
    while (now > seen && !overlap.most.compare_exchange_weak(seen, now)) {
    }
    // A little work while inside, so overlapping steps on two workers are caught.
    volatile int sink = 0;
    for (int k = 0; k < 2'000; ++k) sink = sink + k;
    overlap.inside.fetch_sub(1);
    auto executor = co_await asio::this_coro::executor;
    co_await asio::post(executor, asio::use_awaitable);
}

asio::awaitable<int> stepping_winner(Overlap& overlap, int steps) {
    for (int k = 0; k < steps; ++k) co_await step(overlap);
    co_return 0;
}

asio::awaitable<int> stepping_loser(Overlap& overlap, Receiver<int> rx, int index) {
    // Still stepping when the winner is done and cancels it; then waits on a cancellable receive.
    for (int k = 0; k < 50; ++k) co_await step(overlap);
    auto value = co_await rx.receive();
    co_return value ? index : -1;
}

asio::awaitable<std::expected<FirstOf<int>, RuntimeError>> stepping_race(Overlap& overlap, Receiver<int> rx,
                                                                         int winner_steps) {
    std::vector<asio::awaitable<int>> tasks;
    tasks.push_back(stepping_winner(overlap, winner_steps));
    for (int loser = 1; loser <= 3; ++loser) tasks.push_back(stepping_loser(overlap, rx, loser));
    FirstOfOptions options;
    options.random_start = true;
    auto result = co_await first_of(std::move(tasks), options);
    co_return result;
}

// The losers' cancellation is delivered from the thread where the winner completed. A loser that is
// running on another worker at that moment races it: the cancellation is lost (the race never ends) or
// reaches a wait that has already ended. The tasks of one race must run one at a time, and a race whose
// tasks keep stepping on four workers must always end.
// Disabled: this fails today (overlapping tasks, then a use-after-free in the channel's cancellation);
// running a race's tasks on one strand fixes the overlap but lets a cancelled spawn throw on a worker.
TEST(FirstOf, DISABLED_TasksOfOneRaceRunOneAtATimeAndEveryRaceEnds) {
    auto runtime = Runtime::start({.worker_threads = 4, .blocking_threads = 1}).value();
    Overlap overlap;
    for (int round = 0; round < 200; ++round) {
        auto [tx, rx] = make_bounded_channel<int>(1);
        auto raced = asio::co_spawn(runtime->executor(), stepping_race(overlap, rx, round % 7), asio::use_future);
        ASSERT_EQ(raced.wait_for(test::time_limit), std::future_status::ready) << round;
        auto result = raced.get();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->index, 0U);
    }
    EXPECT_EQ(overlap.most.load(), 1);
}

TEST(WithTimeout, GivesTheValueWhenInTime) {
    asio::io_context context;
    VirtualClock clock;
    auto [tx, rx] = make_bounded_channel<int>(1);
    ASSERT_TRUE(tx.try_send(4));
    auto result = run_to_end(context, with_timeout(clock, std::chrono::seconds(1), rx.receive()));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->value(), 4);
}

}  // namespace
}  // namespace vellumtide::platform::runtime
