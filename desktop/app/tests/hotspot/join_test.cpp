/*
 * Runs the hotspot join against a scripted Wi-Fi and checks the message it reports and how many
 * scans and connection requests it made. The fake hands join a set of callbacks that read the
 * script and count the calls; sleeping just advances a counter that also serves as the clock, so
 * long waits finish at once. A table covers the outcomes, and a last test pins the waiting time
 * after a connection request.
 */
#include "hotspot/join.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace vellumtide::desktop::hotspot {
namespace {

/// A Wi-Fi whose network answers `states` check after check (the last one repeats), on a clock that moves only
/// when the join sleeps.
struct FakeWifi {
    bool available = true;
    // Needs at least one entry, because the index is capped at size() - 1. With three entries the
    // checks read 0, 1, 2, 2 and so on.
    std::vector<NetworkState> states;
    // The default is success; a case that wants a refusal supplies the error.
    std::expected<void, WifiError> connected = {};
    std::size_t checks = 0;
    int scans = 0;
    int connects = 0;
    std::chrono::seconds slept{0};

    // The callbacks capture this object's address, so it must stay in place and outlive the join.
    Wifi wifi() {
        return Wifi{
            .available = [this] { return available; },
            .state = [this](const std::string&) { return states[std::min(checks++, states.size() - 1)]; },
            .scan = [this] { ++scans; },
            .connect = [this](const std::string&) {
                ++connects;
                return connected;
            },
            .sleep = [this](std::chrono::seconds s) { slept += s; },
            .now = [this] { return std::chrono::steady_clock::time_point(slept); },
        };
    }
};

struct Case {
    const char* name;
    FakeWifi wifi;
    std::optional<std::string> toast;
    int scans;
    int connects;
};
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

using enum NetworkState;
// The two names given to join differ so that a swap would show: Pixel belongs before "'s hotspot",
// and Pixel 8 is the network to pick.
const std::string not_found = "Pixel's hotspot didn't show up. Check that it's on, then pick Pixel 8 in your system's Wi-Fi list.";
const std::string failed = "Couldn't join Pixel's hotspot. Pick Pixel 8 in your system's Wi-Fi list.";

class Join : public testing::TestWithParam<Case> {};

TEST_P(Join, ReportsHowItWent) {
    // A copy, because the parameter is const and the run changes the counters.
    FakeWifi fake = GetParam().wifi;
    std::vector<std::string> toasts;
    bool done = false;
    join({"Pixel 8", "Pixel", protocol::DeviceId{}}, fake.wifi(), [&](std::string t) {
        EXPECT_TRUE(done) << "the phone's join ends before its message";
        toasts.push_back(std::move(t));
    }, [&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_EQ(toasts, GetParam().toast ? std::vector<std::string>{*GetParam().toast} : std::vector<std::string>{});
    EXPECT_EQ(fake.scans, GetParam().scans);
    EXPECT_EQ(fake.connects, GetParam().connects);
}

// In in_range_then_joined the two Absent answers cost one scan each, Connectable triggers the
// single connect, and the Absent after it neither scans again nor ends the wait before Connected
// arrives.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, Join,
    testing::Values(
        Case{"already_connected_says_nothing", FakeWifi{true, {Connected}}, std::nullopt, 0, 0},
        Case{"in_range_then_joined", FakeWifi{true, {Absent, Absent, Connectable, Absent, Connected}},
             "Connected to Pixel's hotspot.", 2, 1},
        Case{"connected_while_waiting", FakeWifi{true, {Absent, Connected}}, "Connected to Pixel's hotspot.", 1, 0},
        // 23 passes of two seconds: 46 s, within the 90 s limit.
        Case{"never_in_range", FakeWifi{true, {Absent}}, not_found, 23, 0},
        Case{"refused_by_the_system",
             FakeWifi{true, {Absent, Connectable}, std::unexpected(WifiError{WifiError::Kind::Refused, "ActivateConnection failed (x)"})},
             failed, 1, 1},
        Case{"never_finishes_joining", FakeWifi{true, {Absent, Connectable, Connectable}}, failed, 1, 1},
        Case{"no_wifi_service", FakeWifi{false, {Absent}}, failed, 0, 0}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(Join, NeverFinishingWaitsTenChecksAfterTheRequest) {
    FakeWifi fake{true, {Absent, Connectable, Connectable}};
    join({"Pixel 8", "Pixel", protocol::DeviceId{}}, fake.wifi(), [](std::string) {});
    // One pass (2 s), then ten checks two seconds apart.
    EXPECT_EQ(fake.slept, std::chrono::seconds(2 + 20));
    // The check that finds Absent, the one that finds Connectable and leads to the request, then
    // the ten that follow it.
    EXPECT_EQ(fake.checks, 1u + 1u + 10u);
}

}  // namespace
}  // namespace vellumtide::desktop::hotspot
