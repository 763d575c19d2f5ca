/*
 * Checks the virtual clock, whose time moves when the test calls advance(), so minutes of waiting
 * cost no real time. Coroutines sleep on it while the test thread drives their io_context. The
 * callback given to advance() runs that context, which lets a woken task go on and start its next
 * sleep before time moves further. A task must have reached its sleep through run_until_idle()
 * before the advance, or its deadline would be counted from the later time.
 */
#include "vellumtide/runtime/virtual_clock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "support.hpp"
#include "vellumtide/runtime/notify.hpp"

namespace vellumtide::platform::runtime {
namespace {

using test::is_ready;
using test::run_to_end;
using test::start;
namespace asio = boost::asio;
using namespace std::chrono_literals;

// A reconnect-style back-off: 1 s, doubled after each wait, capped at 120 s. It records the virtual time
// at which each attempt happens.
asio::awaitable<void> back_off(Clock& clock, int attempts, std::vector<Clock::duration>* attempt_times) {
    const auto start_time = clock.now();
    Clock::duration delay = 1s;
    for (int i = 0; i < attempts; ++i) {
        auto slept = co_await clock.sleep_for(delay);
        EXPECT_TRUE(slept);
        attempt_times->push_back(clock.now() - start_time);
        // The waits go 1, 2, 4 and so on to 64 s; the next would be 128 s and is cut to 120 s,
        // where it stays.
        delay = std::min<Clock::duration>(delay * 2, 120s);
    }
}

// Twenty-five minutes of back-off run in virtual time only: the schedule comes out exact.
TEST(VirtualClock, DrivesABackOffScheduleInVirtualTime) {
    asio::io_context context;
    VirtualClock clock;
    std::vector<Clock::duration> attempts;
    auto done = start(context, back_off(clock, 11, &attempts));
    run_until_idle(context);
    clock.advance(30min, [&] { run_until_idle(context); });
    ASSERT_TRUE(is_ready(done));
    // Running sums of the waits: 1, 1 + 2 = 3, 3 + 4 = 7, up to 127 after the 64 s wait, then 120
    // s more each time.
    const std::vector<Clock::duration> expected = {1s, 3s, 7s, 15s, 31s, 63s, 127s, 247s, 367s, 487s, 607s};
    EXPECT_EQ(attempts, expected);
    EXPECT_EQ(clock.sleepers(), 0U);
}

TEST(VirtualClock, AdvanceStopsAtTheTargetAndWakesNothingEarly) {
    asio::io_context context;
    VirtualClock clock;
    const auto origin = clock.now();
    auto sleeping = start(context, clock.sleep_for(15s));
    run_until_idle(context);
    clock.advance(14999ms, [&] { run_until_idle(context); });
    EXPECT_FALSE(is_ready(sleeping));
    EXPECT_EQ(clock.now() - origin, 14999ms);
    EXPECT_EQ(clock.next_deadline(), origin + 15s);
    // Brings the time to exactly 15 s: a deadline equal to the current time counts as reached.
    clock.advance(1ms, [&] { run_until_idle(context); });
    EXPECT_TRUE(is_ready(sleeping));
}

TEST(VirtualClock, SleepersOfOneDeadlineWakeInTheOrderTheyStarted) {
    asio::io_context context;
    VirtualClock clock;
    std::vector<int> woken;
    auto sleeper = [&](int id) -> asio::awaitable<void> {
        (void)co_await clock.sleep_for(id == 3 ? 1s : 2s);
        woken.push_back(id);
    };
    for (int id = 0; id < 4; ++id) {
        asio::co_spawn(context, sleeper(id), asio::detached);
        run_until_idle(context);
    }
    clock.advance(2s, [&] { run_until_idle(context); });
    // Sleeper 3 started last but is due at 1 s; the others share the 2 s deadline and keep their
    // starting order.
    EXPECT_EQ(woken, (std::vector<int>{3, 0, 1, 2}));
}

TEST(VirtualClock, PastDeadlineReturnsAtOnce) {
    asio::io_context context;
    VirtualClock clock;
    // Nobody advances the clock here, so a sleep that suspended would make run_to_end throw.
    EXPECT_TRUE(run_to_end(context, clock.sleep_until(clock.now() - 1s)));
    EXPECT_TRUE(run_to_end(context, clock.sleep_for(0s)));
}

// A back-off wait ended early by a wake-up, as the reconnect loop's is.
TEST(VirtualClock, SleepRacedWithAWakeUpLeavesNoSleeperBehind) {
    asio::io_context context;
    VirtualClock clock;
    Notify wake;
    std::vector<asio::awaitable<int>> tasks;
    // The clock is a parameter, not a capture: the lambda object dies with this statement, while
    // the coroutine it made runs later.
    tasks.push_back([](VirtualClock& c) -> asio::awaitable<int> {
        (void)co_await c.sleep_for(8s);
        co_return 0;
    }(clock));
    tasks.push_back([](Notify& n) -> asio::awaitable<int> {
        (void)co_await n.wait();
        co_return 1;
    }(wake));
    auto raced = start(context, first_of(std::move(tasks)));
    run_until_idle(context);
    EXPECT_EQ(clock.sleepers(), 1U);
    wake.notify_one();
    run_until_idle(context);
    ASSERT_TRUE(is_ready(raced));
    EXPECT_EQ(raced.get()->index, 1U);
    // Time never moved, so the sleep did not run out; it is gone because the race ended it.
    EXPECT_EQ(clock.sleepers(), 0U);
}

}  // namespace
}  // namespace vellumtide::platform::runtime
