/*
 * Feeds pairs of last input time and current time to `check_quiet` with the fixed quiet period and
 * compares the verdict for each row, so both sides of the limit and an unreadable clock are
 * covered.
 */
#include "remote_input.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace vellumtide::desktop::remote_input {
namespace {

TEST(QuietWatch, EachCheckEndsKeepsOrFindsItQuiet) {
    struct Case {
        const char* what;
        std::uint64_t last;
        std::optional<std::uint64_t> now;
        Check want;
    };
    constexpr std::uint64_t t = 1'800'000'000'000;
    const Case cases[] = {
        {"cleared from elsewhere: the watch ends without acting", 0, t, Check::End},
        {"cleared, with a clock before 1970", 0, std::nullopt, Check::End},
        {"input a moment ago", t, t + 500, Check::Keep},
        {"exactly four seconds is not more", t, t + 4000, Check::Keep},
        {"just over four seconds", t, t + 4001, Check::Quiet},
        {"clock set back a minute: no time has passed", t, t - 60'000, Check::Keep},
        {"clock before 1970: skipped", t, std::nullopt, Check::Keep},
    };
    // A last time of 0 outranks a missing clock: the second row has both and expects End, while a
    // missing clock with a real last time expects Keep.
    for (const auto& c : cases) EXPECT_EQ(check_quiet(c.last, c.now, input_quiet_after), c.want) << c.what;
}

}  // namespace
}  // namespace vellumtide::desktop::remote_input
