#include "remote/gate.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellumtide::core::remote {
namespace {

using namespace std::chrono_literals;
using Instant = std::chrono::steady_clock::time_point;

protocol::DeviceId phone(std::uint8_t seed) {
    protocol::DeviceId::Bytes bytes{};
    bytes.fill(seed);
    return protocol::DeviceId(bytes);
}

TEST(RemoteInputGate, MotionBurstOfSixtyThenOneTokenPer240thSecond) {
    RemoteInputGate limits;
    const Instant start{10s};
    for (int i = 0; i < 60; ++i) {
        ASSERT_TRUE(limits.allow_motion(phone(1), start)) << "event " << i;
    }
    EXPECT_FALSE(limits.allow_motion(phone(1), start));
    EXPECT_TRUE(limits.allow_motion(phone(2), start)) << "each phone has its own bucket";
    const auto refill =
        std::chrono::ceil<std::chrono::steady_clock::duration>(std::chrono::duration<double>(1.0 / 240.0));
    EXPECT_TRUE(limits.allow_motion(phone(1), start + refill));
    EXPECT_FALSE(limits.allow_motion(phone(1), start + refill));
}

TEST(RemoteInputGate, RequestBucketIsSeparateAndHolds500) {
    RemoteInputGate limits;
    const Instant start{10s};
    for (int i = 0; i < 500; ++i) {
        ASSERT_TRUE(limits.allow_request(phone(1), start)) << "message " << i;
    }
    EXPECT_FALSE(limits.allow_request(phone(1), start));
    EXPECT_TRUE(limits.allow_motion(phone(1), start));
    // A clock that goes back refills nothing and takes nothing away.
    EXPECT_FALSE(limits.allow_request(phone(1), start - 1s));
    EXPECT_TRUE(limits.allow_request(phone(1), start + 1s));
}

TEST(RemoteInputGate, PromptsOnceUntilForgottenWhichAlsoRefills) {
    RemoteInputGate limits;
    const Instant start{10s};
    EXPECT_TRUE(limits.first_prompt(phone(1)));
    EXPECT_FALSE(limits.first_prompt(phone(1)));
    EXPECT_TRUE(limits.first_prompt(phone(2))) << "each phone is asked about once";
    for (int i = 0; i < 60; ++i) {
        (void)limits.allow_motion(phone(1), start);
    }
    limits.forget(phone(1));
    EXPECT_FALSE(limits.prompted(phone(1)));
    EXPECT_FALSE(limits.has_rates(phone(1)));
    EXPECT_TRUE(limits.allow_motion(phone(1), start));
    EXPECT_TRUE(limits.first_prompt(phone(1))) << "paired again, it may raise the prompt again";
}

TEST(InputQueue, EachPhoneHasABoundedShareAppliedInArrivalOrder) {
    InputQueue queue;
    std::vector<std::string> applied;
    const auto work = [&](std::string name) { return [&applied, name] { applied.push_back(name); }; };

    const auto first = queue.push(phone(1), work("1.0"));
    EXPECT_TRUE(first.queued);
    EXPECT_TRUE(first.start_drain);
    for (std::size_t i = 1; i < max_waiting_inputs; ++i) {
        const auto pushed = queue.push(phone(1), work("1." + std::to_string(i)));
        ASSERT_TRUE(pushed.queued) << i;
        EXPECT_FALSE(pushed.start_drain) << "a second drain was started";
    }
    EXPECT_FALSE(queue.push(phone(1), work("1.over")).queued);
    EXPECT_TRUE(queue.push(phone(2), work("2.0")).queued) << "one phone's share filled another's";
    EXPECT_EQ(queue.waiting(phone(1)), max_waiting_inputs);

    auto next = queue.next();
    ASSERT_TRUE(next.has_value());
    (*next)();
    EXPECT_EQ(applied, std::vector<std::string>{"1.0"});
    EXPECT_TRUE(queue.push(phone(1), work("1.again")).queued) << "an applied event still took its place";

    queue.forget(phone(1));
    EXPECT_EQ(queue.waiting(phone(1)), 0U);
    while (auto more = queue.next()) {
        (*more)();
    }
    EXPECT_EQ(applied, (std::vector<std::string>{"1.0", "2.0"}));
    EXPECT_TRUE(queue.push(phone(1), work("1.later")).start_drain) << "the ended drain was not restarted";
}

}  // namespace
}  // namespace vellumtide::core::remote
