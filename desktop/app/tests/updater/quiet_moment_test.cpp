// The quiet moment an automatic update waits for: each thing an update's quit would cut off holds it back on its
// own, the idle threshold is a strict bound, and a reader nobody supplied holds it back too.
#include "updater/quiet_moment.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vellumtide::desktop::updater {
namespace {

using std::chrono::milliseconds;

// Ten minutes, in milliseconds.
constexpr milliseconds threshold{600'000};

// `name` becomes part of the test's name, so GoogleTest needs it to be unique and free of spaces
// and punctuation.
struct Case {
    const char* name;
    QuietReadings readings;
    bool quiet;
};

// One millisecond past the threshold with no activity flagged, so a case built on it can turn busy
// only through the flag it sets. It has to stay above `cases`, which copies it during
// initialisation.
const QuietReadings away{.since_last_input = milliseconds(600'001)};

// Works on its own copy, so `away` stays as it is and each case gets exactly one flag.
QuietReadings with(QuietReadings r, bool QuietReadings::*field) {
    r.*field = true;
    return r;
}

// An unknown idle time counts as being away, whereas exactly 600'000 ms still counts as present.
const Case cases[] = {
    {"AwayAndNothingRuns", away, true},
    {"IdleTimeUnknown", QuietReadings{}, true},
    {"TouchedExactlyTenMinutesAgo", QuietReadings{.since_last_input = milliseconds(600'000)}, false},
    {"TouchedJustNow", QuietReadings{.since_last_input = milliseconds(0)}, false},
    {"APhonesScreenShown", with(away, &QuietReadings::mirroring), false},
    {"ATransferMoving", with(away, &QuietReadings::transfer_moving), false},
    {"APhoneCall", with(away, &QuietReadings::call), false},
    {"TheWebcamNotIdle", with(away, &QuietReadings::webcam), false},
    {"ThisPcsScreenShared", with(away, &QuietReadings::screen_shared), false},
};

class QuietMoment : public testing::TestWithParam<Case> {};

TEST_P(QuietMoment, OnlyWhenTheUserIsAwayAndNothingWouldBeCutOff) {
    EXPECT_EQ(quiet_now(GetParam().readings, threshold), GetParam().quiet);
}

INSTANTIATE_TEST_SUITE_P(Readings, QuietMoment, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(QuietSourcesRead, EachReaderOnceAndAMissingOneAsBusy) {
    int reads = 0;
    // Makes a reader that returns a fixed answer and adds to the shared `reads`; the idle-time
    // reader isn't counted.
    const auto idle = [&](bool value) {
        return [&reads, value] {
            ++reads;
            return value;
        };
    };
    QuietSources sources{.since_last_input = [] { return std::optional(milliseconds(700'000)); },
                         .mirroring = idle(false),
                         .call = idle(false),
                         .webcam = idle(false),
                         .screen_shared = idle(false)};
    // Whether a transfer is moving comes in as the second argument, not from a reader, which is
    // why four reads are expected below.
    EXPECT_EQ(read_quiet_sources(sources, false), QuietReadings{.since_last_input = milliseconds(700'000)});
    EXPECT_EQ(reads, 4);
    EXPECT_TRUE(quiet_now(read_quiet_sources(sources, false), threshold));
    EXPECT_FALSE(quiet_now(read_quiet_sources(sources, true), threshold)) << "a moving transfer";
    // A source the program forgot to join must not pass for idle.
    for (auto field : {&QuietSources::mirroring, &QuietSources::call, &QuietSources::webcam, &QuietSources::screen_shared}) {
        // A fresh copy each round, so just one reader is empty at a time and the other three still
        // report idle.
        QuietSources missing = sources;
        missing.*field = {};
        EXPECT_FALSE(quiet_now(read_quiet_sources(missing, false), threshold));
    }
    // Changes the shared `sources` itself, so this check comes last.
    sources.webcam = idle(true);
    EXPECT_FALSE(quiet_now(read_quiet_sources(sources, false), threshold)) << "the webcam streams";
}

}  // namespace
}  // namespace vellumtide::desktop::updater
