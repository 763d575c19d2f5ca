/*
 * Checks the rate limits and the admission flag kept for each phone that sends remote input, and
 * the parsing of power action words. The limiter is given the time with each call, so buckets are
 * emptied at one fixed instant and refilled by passing a later one.
 */
#include "vellumtide/core/node/remote_input.hpp"

#include <gtest/gtest.h>

namespace vellumtide::core::node {
namespace {

using namespace std::chrono_literals;
using Instant = std::chrono::steady_clock::time_point;

protocol::DeviceId phone(std::uint8_t seed) {
    protocol::DeviceId::Bytes bytes{};
    // The seed fills the whole id, so different seeds give different phones.
    bytes.fill(seed);
    return protocol::DeviceId(bytes);
}

TEST(RemoteInputLimits, StreamBurstOfSixtyThenOneTokenPer240thSecond) {
    RemoteInputLimits limits;
    const Instant start{10s};
    for (int i = 0; i < 60; ++i) {
        ASSERT_TRUE(limits.allow(phone(1), start)) << "event " << i;
    }
    EXPECT_FALSE(limits.allow(phone(1), start));
    EXPECT_TRUE(limits.allow(phone(2), start)) << "each phone has its own bucket";
    // One token takes 1/240 s, about 4.17 ms. Rounding up to a whole clock tick keeps the wait
    // from falling just short of a full token.
    const auto refill =
        std::chrono::ceil<std::chrono::steady_clock::duration>(std::chrono::duration<double>(1.0 / 240.0));
    EXPECT_TRUE(limits.allow(phone(1), start + refill));
    // The refill gave one token and the call before took it.
    EXPECT_FALSE(limits.allow(phone(1), start + refill));
}

TEST(RemoteInputLimits, MessageBucketIsSeparateAndHolds500) {
    RemoteInputLimits limits;
    const Instant start{10s};
    for (int i = 0; i < 500; ++i) {
        ASSERT_TRUE(limits.allow_message(phone(1), start)) << "message " << i;
    }
    EXPECT_FALSE(limits.allow_message(phone(1), start));
    // The message bucket is empty, yet stream events still pass.
    EXPECT_TRUE(limits.allow(phone(1), start));
    // A clock that goes back refills nothing and takes nothing away.
    EXPECT_FALSE(limits.allow_message(phone(1), start - 1s));
    EXPECT_TRUE(limits.allow_message(phone(1), start + 1s));
}

TEST(RemoteInputLimits, ForgettingRefillsAndRevokes) {
    RemoteInputLimits limits;
    const Instant start{10s};
    EXPECT_TRUE(limits.admit(phone(1)));
    // Only the first call reports a new admission.
    EXPECT_FALSE(limits.admit(phone(1)));
    // Empties the bucket, so the allow() after forget() can only pass on a refilled one.
    for (int i = 0; i < 60; ++i) {
        (void)limits.allow(phone(1), start);
    }
    limits.forget(phone(1));
    EXPECT_FALSE(limits.admitted(phone(1)));
    EXPECT_TRUE(limits.allow(phone(1), start));
}

TEST(PowerActionWord, OnlyExactLowerCaseWords) {
    EXPECT_EQ(power_action_from_word("lock"), PowerAction::Lock);
    EXPECT_EQ(power_action_from_word("sleep"), PowerAction::Sleep);
    // Neither case nor surrounding spaces are adjusted before comparing.
    EXPECT_EQ(power_action_from_word("Lock"), std::nullopt);
    EXPECT_EQ(power_action_from_word("lock "), std::nullopt);
    EXPECT_EQ(power_action_from_word(""), std::nullopt);
}

}  // namespace
}  // namespace vellumtide::core::node
