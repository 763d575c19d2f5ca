#include "notifications/burst_meter.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::desktop::notifications {
namespace {

using namespace std::chrono_literals;

/// Row changes at a time, or the pause that judges the run at a time, and what that judgement must say.
struct Step {
    std::chrono::milliseconds at;
    std::size_t changes = 0;  // 0: a pause is judged here
    std::optional<std::size_t> burst = std::nullopt;
};

struct Case {
    std::string name;
    std::vector<Step> steps;
};

class Bursts : public testing::TestWithParam<Case> {};

TEST_P(Bursts, AreJudgedWhenTheChangesPause) {
    BurstMeter meter(200, 30s);
    const BurstMeter::Clock::time_point start{};
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE(step.at.count());
        if (step.changes > 0)
            meter.note(step.changes, start + step.at);
        else
            EXPECT_EQ(meter.settle(start + step.at), step.burst);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Bursts,
    testing::ValuesIn(std::vector<Case>{
        {"a flood at once", {{0ms, 150}, {100ms, 150}, {1100ms, 0, 300}, {5000ms, 0}}},
        {"a flood in pieces with pauses",
         {{0ms, 120}, {1000ms, 0}, {4000ms, 60}, {5000ms, 0}, {9000ms, 30}, {10000ms, 0, 210}}},
        {"too few", {{0ms, 199}, {1000ms, 0}}},
        // One change now and then over hours: never a burst, however many they come to.
        {"a person's pace",
         {{0ms, 150}, {1000ms, 0}, {40000ms, 60}, {41000ms, 0}, {80000ms, 60}, {81000ms, 0}, {120000ms, 100},
          {121000ms, 0}}},
        {"judged once, then counted again",
         {{0ms, 250}, {1000ms, 0, 250}, {2000ms, 0}, {3000ms, 199}, {4000ms, 0}, {5000ms, 1}, {6000ms, 0, 200}}},
    }),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

}  // namespace
}  // namespace vellumtide::desktop::notifications
