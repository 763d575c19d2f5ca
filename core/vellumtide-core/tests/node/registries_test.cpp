/*
 * Checks two in-memory stores: the list of running task notices and the media offers held by the
 * stream registry. Both take the current time as an argument, so the tests pass in chosen instants
 * around a shared t0 and never wait. Calls within a test build on each other, because a lookup can
 * renew an offer and a new record can replace or push out an older one.
 */
#include "deck/task_notices.hpp"
#include "streams/stream_registry.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vellumtide::core::node {
namespace {

using namespace std::chrono_literals;

const protocol::DeviceId phone(protocol::DeviceId::Bytes{1});
const protocol::DeviceId other(protocol::DeviceId::Bytes{2});
// Well after the clock's epoch, so tests can also step a little before t0.
const auto t0 = std::chrono::steady_clock::time_point{} + 10'000s;

// --- running task notices ---------------------------------------------------------------------------

protocol::TaskNotify running(std::string id, std::uint64_t elapsed = 0) {
    return protocol::TaskNotify{std::move(id), "Task", true, elapsed, std::nullopt};
}

std::vector<std::string> ids(const std::vector<protocol::TaskNotify>& notices) {
    std::vector<std::string> out;
    for (const auto& n : notices) {
        out.push_back(n.id);
    }
    return out;
}

TEST(TaskNoticeList, ElapsedTimeIsBroughtUpToDateWhenRead) {
    deck::TaskNotices notices;
    // No target device means that any phone may read the notice.
    notices.record(std::nullopt, running("build", 1000), t0);
    // The stored 1000 ms plus the 2500 ms since recording gives 3500.
    const auto read = notices.for_device(phone, t0 + 2500ms);
    ASSERT_EQ(read.size(), 1U);
    EXPECT_EQ(read[0].elapsed_ms, 3500U);
    // Nothing is added when the clock does not read later; the sum saturates.
    EXPECT_EQ(notices.for_device(phone, t0 - 1s)[0].elapsed_ms, 1000U);
    // The same id replaces the earlier notice. Adding 1000 ms to a value 5 below the maximum would
    // wrap round to 994 without saturation.
    notices.record(std::nullopt, running("build", std::numeric_limits<std::uint64_t>::max() - 5), t0);
    EXPECT_EQ(notices.for_device(phone, t0 + 1s)[0].elapsed_ms, std::numeric_limits<std::uint64_t>::max());
}

TEST(TaskNoticeList, ReplacingEndingEvictingAndTargets) {
    deck::TaskNotices notices;
    notices.record(std::nullopt, running("a"), t0);
    notices.record(phone, running("b"), t0);
    // Recording "a" again keeps one entry but moves it behind "b", so the order follows the latest
    // record, not the first.
    notices.record(std::nullopt, running("a"), t0);
    EXPECT_EQ(ids(notices.for_device(phone, t0)), (std::vector<std::string>{"b", "a"}));
    // "b" was recorded for the first phone alone, so the other one sees only the notice without a
    // target.
    EXPECT_EQ(ids(notices.for_device(other, t0)), (std::vector<std::string>{"a"}));
    auto ended = running("a");
    // A notice that is no longer active removes the entry with its id and is not listed itself.
    ended.active = false;
    ended.exit_code = 0;
    notices.record(std::nullopt, ended, t0);
    EXPECT_EQ(ids(notices.for_device(phone, t0)), (std::vector<std::string>{"b"}));
    // "b" is still in the list, so these 32 bring the total to 33. The oldest entry, "b", has to
    // go, which leaves n0 to n31.
    for (int i = 0; i < 32; ++i) {
        notices.record(std::nullopt, running("n" + std::to_string(i)), t0);
    }
    const auto all = notices.for_device(phone, t0);
    ASSERT_EQ(all.size(), deck::max_task_notices);
    EXPECT_EQ(all.front().id, "n0");
}

}  // namespace
}  // namespace vellumtide::core::node

namespace vellumtide::core::node {
namespace {

using streams::StreamRegistry;

TEST(MediaOffers, AnOfferLapses600SecondsAfterItsLastUseAndEachLookupRenewsIt) {
    StreamRegistry registry;
    const std::filesystem::path film = "/videos/film.mkv";
    EXPECT_EQ(registry.offered_media_file(phone, t0), std::nullopt);
    registry.set_media_offer(phone, film, t0);
    // Just inside the limit, and the lookup moves the last use to this moment. The next one at
    // 1199 s is therefore only 599.001 s later, while 1799 s is exactly 600 s after that and
    // counts as stale.
    EXPECT_EQ(registry.offered_media_file(phone, t0 + 599s + 999ms), film);
    // Fresh again from that lookup; stale 600 s after it, and a stale lookup renews nothing.
    EXPECT_EQ(registry.offered_media_file(phone, t0 + 1199s), film);
    EXPECT_EQ(registry.offered_media_file(phone, t0 + 1799s), std::nullopt);
    // Asked again at the same instant: had the stale lookup renewed the offer, this one would find
    // the film.
    EXPECT_EQ(registry.offered_media_file(phone, t0 + 1799s), std::nullopt);
    // A last use ahead of the clock cannot be measured from: fresh.
    registry.set_media_offer(phone, film, t0);
    EXPECT_EQ(registry.offered_media_file(phone, t0 - 5s), film);
}

TEST(MediaOffers, OnePerPhoneANewOfferReplacesAndNoneWithdraws) {
    StreamRegistry registry;
    registry.set_media_offer(phone, "/videos/film.mkv", t0);
    EXPECT_EQ(registry.offered_media_file(other, t0), std::nullopt);
    registry.set_media_offer(phone, "/videos/show.mkv", t0);
    EXPECT_EQ(registry.offered_media_file(phone, t0), std::filesystem::path("/videos/show.mkv"));
    // An offer with neither file nor player clears what was stored for the phone.
    registry.set_media_offer(phone, std::nullopt, t0);
    EXPECT_EQ(registry.offered_media_file(phone, t0), std::nullopt);
}

TEST(MediaOffers, APhoneWatchesOnlyThePlayerItWasOfferedWhileTheOfferIsFresh) {
    StreamRegistry registry;
    EXPECT_FALSE(registry.accept_watch_offer(phone, "org.mpris.MediaPlayer2.mpv", t0)) << "no offer";
    // This offer names a player but no file; watching depends on the player name alone.
    registry.set_media_offer(phone, std::nullopt, t0, "org.mpris.MediaPlayer2.mpv");
    struct Case {
        const protocol::DeviceId* who;
        std::string_view player;
        std::chrono::seconds at;
        bool accepted;
    };
    const Case cases[] = {
        {&other, "org.mpris.MediaPlayer2.mpv", 1s, false},      // another phone
        {&phone, "org.mpris.MediaPlayer2.MPV", 1s, false},      // case matters
        {&phone, "org.mpris.MediaPlayer2.mpv", 599s, true},     // renews the offer
        {&phone, "org.mpris.MediaPlayer2.mpv", 1198s, true},    // fresh from that use
        {&phone, "org.mpris.MediaPlayer2.mpv", 1798s, false},   // stale, and not renewed
        {&phone, "org.mpris.MediaPlayer2.mpv", 1799s, false},
    };
    // The cases share one registry, so their order matters. Accepted at 599 s, the offer is still
    // fresh at 1198 s, 599 s later, but at 1798 s a full 600 s have passed. The refusal at 1799 s
    // shows that the one before renewed nothing.
    for (const auto& c : cases) EXPECT_EQ(registry.accept_watch_offer(*c.who, c.player, t0 + c.at), c.accepted) << c.player << " at " << c.at.count();
    // Stopping a view renews even a stale offer.
    registry.touch_media_offer(phone, t0 + 1800s);
    // 599 s after the touch at 1800 s, so still fresh.
    EXPECT_TRUE(registry.accept_watch_offer(phone, "org.mpris.MediaPlayer2.mpv", t0 + 2399s));
    // A failed offer leaves nothing to watch.
    registry.set_media_offer(phone, std::nullopt, t0 + 2400s);
    // With no player on offer even an empty name is refused, so a missing player can't be matched
    // by sending "".
    EXPECT_FALSE(registry.accept_watch_offer(phone, "", t0 + 2400s));
    EXPECT_FALSE(registry.accept_watch_offer(phone, "org.mpris.MediaPlayer2.mpv", t0 + 2400s));
}

}  // namespace
}  // namespace vellumtide::core::node
