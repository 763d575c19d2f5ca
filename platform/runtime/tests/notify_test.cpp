#include "vellumtide/runtime/notify.hpp"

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
using Waited = std::future<std::expected<void, RuntimeError>>;

// A reconnect loop's wake signal: wake-ups given while the loop is busy count once.
TEST(Notify, WakeUpsWithoutWaiterKeepOnePermit) {
    asio::io_context context;
    Notify notify;
    notify.notify_one();
    notify.notify_one();
    EXPECT_TRUE(run_to_end(context, notify.wait()));
    auto second = start(context, notify.wait());
    run_until_idle(context);
    EXPECT_FALSE(is_ready(second)) << "two wake-ups stored more than one permit";
    notify.notify_one();
    run_until_idle(context);
    EXPECT_TRUE(is_ready(second));
}

TEST(Notify, NotifyOneWakesTheLongestWaiting) {
    asio::io_context context;
    Notify notify;
    std::vector<Waited> waiting;
    for (int i = 0; i < 3; ++i) {
        waiting.push_back(start(context, notify.wait()));
        run_until_idle(context);
    }
    notify.notify_one();
    run_until_idle(context);
    EXPECT_TRUE(is_ready(waiting[0]));
    EXPECT_FALSE(is_ready(waiting[1]));
    EXPECT_FALSE(is_ready(waiting[2]));
}

// The send-queue wake: it reaches the tasks waiting or listening at that moment and nobody later.
TEST(Notify, NotifyWaitersReachesOnlyThoseRegistered) {
    asio::io_context context;
    Notify notify;
    auto waiting = start(context, notify.wait());
    run_until_idle(context);
    auto listener = notify.listen();  // registered now, waits later
    notify.notify_waiters();
    run_until_idle(context);
    EXPECT_TRUE(is_ready(waiting));
    EXPECT_TRUE(run_to_end(context, listener.wait())) << "a registration made before the wake-up missed it";

    auto late = start(context, notify.wait());
    run_until_idle(context);
    EXPECT_FALSE(is_ready(late)) << "notify_waiters stored a permit";
    notify.notify_one();
    run_until_idle(context);
    EXPECT_TRUE(is_ready(late));
}

// A wake-up that reaches a wait abandoned at the same moment must not be lost.
TEST(Notify, WakeUpOfAnAbandonedWaitGoesToTheNextWaiter) {
    asio::io_context context;
    Notify notify;
    {
        auto listener = notify.listen();
        notify.notify_one();  // granted to the listener, which is dropped unused
    }
    EXPECT_TRUE(run_to_end(context, notify.wait()));
}

TEST(Notify, CancelledWaitEndsWithCancelledAndTakesNoPermit) {
    asio::io_context context;
    Notify notify;
    CancellationToken token;
    auto waiting = start(context, notify.wait(token));
    run_until_idle(context);
    token.cancel();
    run_until_idle(context);
    ASSERT_TRUE(is_ready(waiting));
    EXPECT_EQ(waiting.get().error().kind(), RuntimeError::Kind::Cancelled);
    notify.notify_one();
    EXPECT_TRUE(run_to_end(context, notify.wait())) << "the permit went to the cancelled wait";
}

TEST(Notify, WaitRacedWithATimeLimitEndsCleanly) {
    asio::io_context context;
    VirtualClock clock;
    Notify notify;
    auto timed = start(context, with_timeout(clock, std::chrono::milliseconds(750), notify.wait()));
    run_until_idle(context);
    clock.advance(std::chrono::milliseconds(750), [&] { run_until_idle(context); });
    ASSERT_TRUE(is_ready(timed));
    EXPECT_EQ(timed.get().error().kind(), RuntimeError::Kind::TimedOut);
    notify.notify_one();
    EXPECT_TRUE(run_to_end(context, notify.wait()));
}

// A wake-up given while the waiting task is busy must never be lost: the waiter below only waits when it
// has seen every increment so far, so a lost wake-up would hang it.
TEST(Notify, NoWakeUpIsLostBetweenWorkerThreads) {
    auto runtime = Runtime::start({.worker_threads = 2, .blocking_threads = 1}).value();
    Notify notify;
    std::atomic<int> produced{0};
    constexpr int total = 5000;
    auto waiter = asio::co_spawn(
        runtime->executor(),
        [&]() -> asio::awaitable<int> {
            int wake_ups = 0;
            while (produced.load() < total) {
                auto woken = co_await notify.wait();
                EXPECT_TRUE(woken);
                ++wake_ups;
            }
            co_return wake_ups;
        },
        asio::use_future);
    auto producer = asio::co_spawn(
        runtime->executor(),
        [&]() -> asio::awaitable<void> {
            for (int i = 0; i < total; ++i) {
                ++produced;
                notify.notify_one();
                if (i % 16 == 0) {
                    auto executor = co_await asio::this_coro::executor;
                    co_await asio::post(executor, asio::use_awaitable);
                }
            }
        },
        asio::use_future);
    ASSERT_EQ(producer.wait_for(test::time_limit), std::future_status::ready);
    ASSERT_EQ(waiter.wait_for(test::time_limit), std::future_status::ready) << "a wake-up was lost";
    EXPECT_LE(waiter.get(), total);
}

}  // namespace
}  // namespace vellumtide::platform::runtime
