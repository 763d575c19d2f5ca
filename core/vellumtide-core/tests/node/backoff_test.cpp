/*
 * Pins the arithmetic of redial delays: each grow() doubles the delay from one second up to
 * max_backoff, reset() goes back to the start, and wait_for() stretches the current delay by a
 * fraction the caller draws. Two free functions then choose between redialling now and backing
 * off.
 */
#include "node/backoff.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vellumtide::core::node {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(Backoff, DoublesUpToTheCap) {
    Backoff backoff;
    std::vector<seconds::rep> delays;
    for (int i = 0; i < 10; ++i) {
        delays.push_back(std::chrono::duration_cast<seconds>(backoff.delay()).count());
        backoff.grow();
    }
    EXPECT_EQ(delays, (std::vector<seconds::rep>{1, 2, 4, 8, 16, 32, 64, 120, 120, 120}));
    EXPECT_EQ(backoff.delay(), max_backoff);
    backoff.reset();
    EXPECT_TRUE(backoff.at_initial());
}

TEST(Backoff, JitterStaysUnderTwentyPercent) {
    Backoff backoff;
    for (int i = 0; i < 7; ++i) {
        backoff.grow();
    }
    EXPECT_EQ(backoff.wait_for(0.0), seconds(120));
    // Seven growths have reached the 120 s cap, and a draw of 0.5 adds half of the 20% span: 120 +
    // 24 * 0.5 = 132.
    EXPECT_EQ(backoff.wait_for(0.5), seconds(132));
    EXPECT_LT(backoff.wait_for(0.999999), seconds(144));
    for (int i = 0; i < 1000; ++i) {
        const auto u = jitter_draw();
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
    }
}

TEST(Backoff, OnlyALongSessionRedialsAtOnce) {
    EXPECT_EQ(after_session(seconds(15)), AfterSession::RedialNow);
    // The limit is inclusive, so a single nanosecond less already backs off.
    EXPECT_EQ(after_session(seconds(15) - nanoseconds(1)), AfterSession::BackOff);
    EXPECT_EQ(after_session(std::nullopt), AfterSession::BackOff);
}

TEST(Backoff, ASessionThatDiedOnArrivalBacksOff) {
    EXPECT_EQ(after_dial(true, true), AfterSession::RedialNow);
    EXPECT_EQ(after_dial(true, false), AfterSession::BackOff);
    EXPECT_EQ(after_dial(false, false), AfterSession::BackOff);
}

}  // namespace
}  // namespace vellumtide::core::node
