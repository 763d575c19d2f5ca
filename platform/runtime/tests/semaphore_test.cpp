/*
 * Checks that the semaphore counts its permits exactly and that the mutex keeps tasks apart. A
 * permit is an owning object: destroying or releasing it gives it back, and the next waiter in
 * line can then take it. The waiting tests step an io_context by hand, so the order in which tasks
 * join the line is fixed. The mutex test adds a virtual clock, and the last test runs on real
 * worker threads, where only totals and upper bounds can be checked.
 */
#include "vellumtide/runtime/semaphore.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "support.hpp"
#include "vellumtide/runtime/virtual_clock.hpp"

namespace vellumtide::platform::runtime {
namespace {

using test::is_ready;
using test::run_to_end;
using test::start;
namespace asio = boost::asio;
using Acquired = std::future<std::expected<SemaphorePermit, RuntimeError>>;

// The per-session request limit: 32 at once, taking a permit never waits.
TEST(Semaphore, TryAcquireStopsAtTheLimitAndPermitsComeBackWhenDropped) {
    Semaphore limit(32);
    std::vector<SemaphorePermit> held;
    for (int i = 0; i < 32; ++i) {
        auto permit = limit.try_acquire();
        ASSERT_TRUE(permit);
        held.push_back(std::move(*permit));
    }
    EXPECT_FALSE(limit.try_acquire());
    EXPECT_EQ(limit.available(), 0U);
    // Destroying one of the 32 permits leaves 1 free. Taking and releasing it below must end at 1
    // again; a double count would give 2.
    held.pop_back();
    EXPECT_EQ(limit.available(), 1U);
    auto again = limit.try_acquire();
    ASSERT_TRUE(again);
    again->release();
    again->release();  // a second release gives nothing back twice
    EXPECT_EQ(limit.available(), 1U);
}

TEST(Semaphore, WaitersAreServedInArrivalOrderAndTryAcquireDoesNotOvertake) {
    asio::io_context context;
    Semaphore semaphore(1);
    auto first = semaphore.try_acquire();
    std::vector<Acquired> waiting;
    for (int i = 0; i < 3; ++i) {
        waiting.push_back(start(context, semaphore.acquire()));
        // Lets this acquire join the line before the next one starts, so the index in waiting is
        // also the place in line.
        run_until_idle(context);
    }
    first.reset();
    run_until_idle(context);
    ASSERT_TRUE(is_ready(waiting[0]));
    EXPECT_FALSE(is_ready(waiting[1]));
    // The permit given to waiting[0] sits unread in its future and still counts as held, while two
    // tasks wait behind it.
    EXPECT_FALSE(semaphore.try_acquire()) << "try_acquire overtook a waiter";
    { auto permit = waiting[0].get(); }
    run_until_idle(context);
    EXPECT_TRUE(is_ready(waiting[1]));
    EXPECT_FALSE(is_ready(waiting[2]));
}

TEST(Semaphore, CancelledWaiterTakesNoPermit) {
    asio::io_context context;
    Semaphore semaphore(1);
    auto held = semaphore.try_acquire();
    CancellationToken token;
    auto cancelled = start(context, semaphore.acquire(token));
    run_until_idle(context);
    // Stands in line behind the waiter about to be cancelled. If that one kept its place, the
    // permit given back below would go to it and this acquire would never end.
    auto next = start(context, semaphore.acquire());
    run_until_idle(context);
    token.cancel();
    run_until_idle(context);
    ASSERT_TRUE(is_ready(cancelled));
    EXPECT_EQ(cancelled.get().error().kind(), RuntimeError::Kind::Cancelled);
    held.reset();
    run_until_idle(context);
    ASSERT_TRUE(is_ready(next));
    EXPECT_TRUE(next.get());
}

// Two tasks hold the lock across a sleep; their critical sections must never overlap.
TEST(AsyncMutex, IsHeldAcrossSuspensionPoints) {
    asio::io_context context;
    VirtualClock clock;
    AsyncMutex mutex;
    int inside = 0;
    int overlaps = 0;
    std::vector<int> order;
    auto task = [&](int id) -> asio::awaitable<void> {
        auto guard = co_await mutex.lock();
        EXPECT_TRUE(guard);
        ++inside;
        // A plain int is enough because both tasks run on the thread that drives the context. A
        // task entering during the other's sleep would raise inside to 2 and count one overlap.
        overlaps += inside > 1 ? 1 : 0;
        order.push_back(id);
        (void)co_await clock.sleep_for(std::chrono::seconds(1));
        --inside;
    };
    auto a = asio::co_spawn(context, task(1), asio::use_future);
    auto b = asio::co_spawn(context, task(2), asio::use_future);
    run_until_idle(context);
    EXPECT_FALSE(mutex.try_lock());
    // Task 1 ends at 1 s; only then does task 2 get the lock and start its own sleep, which ends
    // at 2 s. The callback is what lets it do so while the clock is still on its way to 5 s.
    clock.advance(std::chrono::seconds(5), [&] { run_until_idle(context); });
    EXPECT_TRUE(is_ready(a));
    EXPECT_TRUE(is_ready(b));
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_TRUE(mutex.try_lock());
}

// Eight tasks on two worker threads take 4 permits at a time; never more than 4 run inside.
TEST(Semaphore, LimitsConcurrencyOnWorkerThreads) {
    auto runtime = Runtime::start({.worker_threads = 2, .blocking_threads = 1}).value();
    Semaphore semaphore(4);
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::vector<std::future<void>> tasks;
    for (int t = 0; t < 8; ++t) {
        tasks.push_back(asio::co_spawn(
            runtime->executor(),
            [&]() -> asio::awaitable<void> {
                for (int i = 0; i < 200; ++i) {
                    auto permit = co_await semaphore.acquire();
                    EXPECT_TRUE(permit);
                    const int now = ++inside;
                    int seen = most.load();
                    // Raises most to now unless another thread has stored as much or more. A
                    // failed exchange reloads seen, so the next comparison uses the fresh value.
                    while (now > seen && !most.compare_exchange_weak(seen, now)) {
                    }
                    auto executor = co_await asio::this_coro::executor;
                    // Suspends with the permit held, which gives other tasks the chance to enter
                    // at the same time.
                    co_await asio::post(executor, asio::use_awaitable);
                    --inside;
                }
            },
            asio::use_future));
    }
    for (auto& task : tasks) {
        ASSERT_EQ(task.wait_for(test::time_limit), std::future_status::ready);
    }
    // An upper bound, since the scheduler need not bring four tasks inside at once.
    EXPECT_LE(most.load(), 4);
    EXPECT_EQ(semaphore.available(), 4U);
}

}  // namespace
}  // namespace vellumtide::platform::runtime
