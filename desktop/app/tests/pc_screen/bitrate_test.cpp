// How the shared screen's bit rate follows the link, on a clock the test moves: the cases of a phone whose link
// drops pictures, one that reports its throughput, and a calm link.
#include <gtest/gtest.h>

#include "pc_screen/bitrate.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace vellumtide::desktop::pc_screen {
namespace {

using namespace std::chrono_literals;
using Clock = BitrateControl::Clock;

/// Asks and applies as a session does, returning the rate after each step.
struct Link {
    BitrateControl rate;
    Clock::time_point now;
    std::uint32_t take(std::optional<std::uint32_t> asked) {
        if (asked) rate.applied(*asked, now);
        return rate.current();
    }
};

TEST(BitrateControl, DropsLowerItAQuarterAtMostEveryTwoSecondsNeverBelowTheFloor) {
    const auto t0 = Clock::now();
    Link link{BitrateControl(2'000'000, t0), t0};
    std::vector<std::uint32_t> seen;
    // A drop on every picture at 10 fps for 12 s.
    for (int tick = 1; tick <= 120; ++tick) {
        link.now = t0 + tick * 100ms;
        const auto before = link.rate.current();
        const auto after = link.take(link.rate.dropped(link.now));
        if (after != before) seen.push_back(after);
    }
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{1'500'000, 1'125'000, 843'750, 632'811, 500'000}));
    // Once the viewer reports its throughput, drops no longer lower it.
    link.now += 3s;
    (void)link.take(link.rate.throughput(100'000'000, link.now));
    link.now += 3s;
    EXPECT_EQ(link.take(link.rate.dropped(link.now)), 500'000u);
}

TEST(BitrateControl, ThroughputReportsLowerItTowardsSeventyPercentButNeverBelowHalfAtOnce) {
    struct Case {
        std::uint64_t report;
        std::uint32_t expected;
    };
    for (const auto [report, expected] : std::vector<Case>{{10'000'000, 7'000'000},  // 70 % of what arrived
                                                           {1'000'000, 4'000'000},   // half the current rate
                                                           {20'000'000, 8'000'000},  // never raised by a report
                                                           {0, 8'000'000}}) {       // no report
        const auto t0 = Clock::now();
        Link link{BitrateControl(20'000'000, t0), t0};
        link.rate.applied(8'000'000, t0);
        link.now = t0 + 1s;
        EXPECT_EQ(link.take(link.rate.throughput(report, link.now)), expected) << report;
    }
    const auto t0 = Clock::now();
    Link link{BitrateControl(8'000'000, t0), t0 + 500ms};
    EXPECT_EQ(link.take(link.rate.throughput(1'000'000, link.now)), 8'000'000u) << "within 1 s of the last change";
}

TEST(BitrateControl, ACalmLinkRaisesItAQuarterAtMostEveryTenSecondsUpToTheCeiling) {
    const auto t0 = Clock::now();
    Link link{BitrateControl(3'000'000, t0), t0};
    link.rate.applied(1'000'000, t0);
    std::vector<std::uint32_t> seen;
    for (int second = 1; second <= 60; ++second) {
        link.now = t0 + std::chrono::seconds(second);
        const auto before = link.rate.current();
        if (const auto after = link.take(link.rate.calm(link.now)); after != before) seen.push_back(after);
    }
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{1'250'000, 1'562'500, 1'953'125, 2'441'405, 3'000'000}));
    // Congestion holds it for 10 s.
    (void)link.rate.dropped(link.now);
    link.rate.applied(2'000'000, link.now);
    link.now += 9s;
    EXPECT_EQ(link.take(link.rate.calm(link.now)), 2'000'000u);
    link.now += 1s;
    EXPECT_EQ(link.take(link.rate.calm(link.now)), 2'500'000u);
}

}  // namespace
}  // namespace vellumtide::desktop::pc_screen
