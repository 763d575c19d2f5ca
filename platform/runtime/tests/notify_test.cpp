#include "vellumtide/runtime/notify.hpp"

#include <gtest/gtest.h>

#include <vector>

#include <boost/asio/io_context.hpp>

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

}  // namespace
}  // namespace vellumtide::platform::runtime
