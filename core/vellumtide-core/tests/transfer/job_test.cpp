/*
 * Drives a transfer job by hand on a virtual clock and checks what it tells a recording event
 * sink. Time moves just where a test advances the clock, so the reporting intervals are hit
 * exactly and no test sleeps. Each job works on the clock and sink declared before it, and the
 * tests read the sink to see which byte counts went out and which were held back. The last tests
 * check state equality and random ids without a job.
 */
#include "vellumtide/core/transfer/job.hpp"

#include "transfer/recording_events.hpp"
#include "vellumtide/runtime/virtual_clock.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <regex>

namespace vellumtide::core::transfer {
namespace {

using namespace std::chrono_literals;
using platform::runtime::VirtualClock;
using testing::Progress;
using testing::RecordingEvents;

constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();

// The byte total is left at its default, so a test that depends on percentages has to set it. The
// default id has 24 characters, the length random_id() yields.
Transfer record(std::string id = "abcdefghijklmnopqrstuvwx") {
    Transfer t;
    t.id = std::move(id);
    t.state = TransferState::of(TransferState::Kind::Waiting);
    return t;
}

TEST(TransferJob, ReportsProgressAtMostEvery200ms) {
    VirtualClock clock;
    RecordingEvents events;
    TransferJob job(events, clock, record());
    clock.advance(1s);
    job.advance(10);  // due: a quiet second before it
    clock.advance(50ms);
    job.advance(20);
    clock.advance(50ms);
    job.advance(30);
    ASSERT_EQ(events.updates().size(), 1u);
    EXPECT_EQ(events.updates()[0].bytes_done, 10u);
    // This makes exactly 200 ms since the report of 10, so the limit is inclusive. The 20 and 30
    // in between are never sent on their own; the next event carries just the latest count, 40.
    clock.advance(100ms);
    job.advance(40);
    ASSERT_EQ(events.updates().size(), 2u);
    EXPECT_EQ(events.updates()[1].bytes_done, 40u);
}

// A peer that stops reading right after a burst still shows what it took: each whole percent is told at once.
TEST(TransferJob, EachWholePercentIsToldAtOnce) {
    VirtualClock clock;
    RecordingEvents events;
    auto t = record();
    t.bytes_total = 2'900'000;
    TransferJob job(events, clock, t);
    // The state change sends the first update and starts the interval, which is why the count is
    // already 1 after the small step below.
    job.set_state(TransferState::of(TransferState::Kind::Running));
    job.advance(20'000);  // under one percent, inside the interval: not yet
    EXPECT_EQ(events.updates().size(), 1u);
    job.advance(1'000'000);  // 34 %, still inside the interval
    ASSERT_EQ(events.updates().size(), 2u);
    EXPECT_EQ(events.updates().back().bytes_done, 1'000'000u);
    // 1,010,000 of 2,900,000 is 34.8 %, which still rounds down to the 34 already told.
    job.advance(1'010'000);  // the same whole percent
    EXPECT_EQ(events.updates().size(), 2u);
    clock.advance(200ms);
    job.advance(1'011'000);
    EXPECT_EQ(events.updates().size(), 3u) << "the interval still carries the rest";
}

TEST(TransferJob, SmallerOrEqualCountIsRecordedButNotReported) {
    VirtualClock clock;
    RecordingEvents events;
    TransferJob job(events, clock, record());
    clock.advance(1s);
    job.advance(100);
    clock.advance(1s);
    job.advance(100);
    // A count may go backwards: the job stores 50 but stays silent, even though a second has
    // passed since the last report.
    job.advance(50);
    EXPECT_EQ(events.updates().size(), 1u);
    EXPECT_EQ(job.transfer().bytes_done, 50u);
    // The smaller value goes out with the next event.
    job.set_state(TransferState::of(TransferState::Kind::Running));
    EXPECT_EQ(events.updates().back().bytes_done, 50u);
}

TEST(TransferJob, QueuedJobWritesItsRowOncePerSecond) {
    VirtualClock clock;
    RecordingEvents events;
    const std::vector<std::uint64_t> sizes{10, 0, 5};
    auto job = TransferJob::queued(events, clock, record("row-id-0123456789ab"), sizes);
    // Each entry is the running sum of sizes up to and including that file, so the empty second
    // file ends where the first does. Reaching 10 bytes therefore completes two files, as the
    // first progress row shows.
    EXPECT_EQ(job.file_ends(), (std::vector<std::uint64_t>{10, 10, 15}));
    clock.advance(1s);
    job.advance(10);
    clock.advance(200ms);
    job.advance(12);  // an event, no row write
    // A full second since the row write at 10 bytes; the event at 12 did not restart that longer
    // interval.
    clock.advance(800ms);
    job.advance(15);
    EXPECT_EQ(events.updates().size(), 3u);
    EXPECT_EQ(events.progress(),
              (std::vector<Progress>{{"row-id-0123456789ab", 10, 2}, {"row-id-0123456789ab", 15, 3}}));
    EXPECT_EQ(events.queue_changes(), 2);
}

TEST(TransferJob, FileEndsSaturate) {
    VirtualClock clock;
    RecordingEvents events;
    const std::vector<std::uint64_t> sizes{max_u64 - 1, 5, 7};
    auto job = TransferJob::queued(events, clock, record(), sizes);
    // The sum sticks at the maximum instead of wrapping, which keeps the ends in ascending order
    // and lets the full count still cover all three files.
    EXPECT_EQ(job.file_ends(), (std::vector<std::uint64_t>{max_u64 - 1, max_u64, max_u64}));
    EXPECT_EQ(job.files_done_at(max_u64), 3u);
}

TEST(TransferJob, SetStateAlwaysReportsAndRestartsTheInterval) {
    VirtualClock clock;
    RecordingEvents events;
    TransferJob job(events, clock, record());
    clock.advance(1s);
    job.set_state(TransferState::of(TransferState::Kind::Running));
    // Repeating the same state is reported too. Had these calls not restarted the interval, the
    // quiet second before them would make the next advance due.
    job.set_state(TransferState::of(TransferState::Kind::Running));
    job.advance(5);  // within 200 ms of the state change
    EXPECT_EQ(events.updates().size(), 2u);
}

TEST(TransferState, EqualityFollowsPayloads) {
    EXPECT_NE(TransferState::failed(FailReason::other("Disk")), TransferState::failed(FailReason::other("disk")));
    // Paths compare equal whichever separator they use, while the reason text above is
    // case-sensitive.
    EXPECT_EQ(TransferState::done({"C:\\a\\b.txt"}), TransferState::done({"C:/a/b.txt"}));
    EXPECT_NE(TransferState::done({"a/b.txt"}), TransferState::done({"a/c.txt"}));
    EXPECT_NE(TransferState::failed(FailReason::of(FailReason::Kind::Denied)),
              TransferState::failed(FailReason::of(FailReason::Kind::NoSpace)));
}

TEST(RandomId, IsTwentyFourLowerCaseLettersAndDigits) {
    const std::regex pattern("^[a-z0-9]{24}$");
    const std::string a = random_id();
    EXPECT_TRUE(std::regex_match(a, pattern)) << a;
    EXPECT_NE(a, random_id());
}

}  // namespace
}  // namespace vellumtide::core::transfer
