/*
 * Checks the table of watch offers, which holds at most one per phone with a player, an optional
 * file and the time of last use. Time is passed in with each call, and a use that succeeds moves
 * the last use forward, so the order of calls within a test matters.
 */
#include "vellumtide/core/node/watch_offers.hpp"

#include <gtest/gtest.h>

namespace vellumtide::core::node {
namespace {

using namespace std::chrono_literals;

const protocol::DeviceId phone(protocol::DeviceId::Bytes{1});
const protocol::DeviceId other(protocol::DeviceId::Bytes{2});
const auto t0 = std::chrono::steady_clock::time_point{} + 10'000s;

class Offers : public testing::Test {
protected:
    // Each call starts over with the last use at t0.
    void offer(std::optional<std::string> file = std::nullopt) {
        offers.offer(phone, WatchOffer{"vlc", std::move(file), 3, t0});
    }
    WatchOffers offers;
};

TEST_F(Offers, FreshBelow600WholeSecondsAndStaleFromThen) {
    offer("film.mkv");
    // 599.999 s counts as 599 whole seconds; at 600 s all lookups refuse.
    EXPECT_TRUE(offers.fresh(phone, t0 + 599s + 999ms));
    EXPECT_FALSE(offers.fresh(phone, t0 + 600s));
    EXPECT_FALSE(offers.offered_file(phone, t0 + 600s).has_value());
    EXPECT_FALSE(offers.accept(phone, "vlc", t0 + 600s));
    // A last use ahead of the clock cannot be measured from: fresh.
    EXPECT_TRUE(offers.fresh(phone, t0 - 5s));
}

TEST_F(Offers, StaleLookupsRenewNothingButTouchDoes) {
    offer();
    EXPECT_FALSE(offers.accept(phone, "vlc", t0 + 700s));
    // Had the refused accept renewed the offer, it would be fresh here. After the touch, 1000 s is
    // only 300 s later.
    EXPECT_FALSE(offers.fresh(phone, t0 + 700s));
    offers.touch(phone, t0 + 700s);
    EXPECT_TRUE(offers.fresh(phone, t0 + 1000s));
    EXPECT_TRUE(offers.accept(phone, "vlc", t0 + 1000s));
}

TEST_F(Offers, OfferedFileRenewsEvenWithoutAFile) {
    offer();
    // There is no file to return, yet the lookup counts as a use. Without it the offer would be
    // 1000 s old below, not 500.
    EXPECT_FALSE(offers.offered_file(phone, t0 + 500s).has_value());
    EXPECT_TRUE(offers.fresh(phone, t0 + 1000s));

    offer("film.mkv");
    const auto file = offers.offered_file(phone, t0 + 10s);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(*file, std::make_pair(std::string("film.mkv"), std::uint8_t{3}));
}

TEST_F(Offers, AcceptNeedsThePlayerByteForByte) {
    offer();
    EXPECT_FALSE(offers.accept(phone, "VLC", t0 + 500s));
    // The wrong name at 500 s renewed nothing, so the offer is stale at 600 s. The right name at
    // 500 s makes the same moment only 100 s later.
    EXPECT_FALSE(offers.fresh(phone, t0 + 600s));
    EXPECT_TRUE(offers.accept(phone, "vlc", t0 + 500s));
    EXPECT_TRUE(offers.fresh(phone, t0 + 600s));
}

TEST_F(Offers, APhoneWithoutOfferGetsNothingAndANewOfferReplaces) {
    EXPECT_FALSE(offers.fresh(other, t0));
    EXPECT_FALSE(offers.accept(other, "vlc", t0));
    EXPECT_FALSE(offers.offered_file(other, t0).has_value());
    // Touching renews an existing offer but does not create one.
    offers.touch(other, t0);
    EXPECT_FALSE(offers.fresh(other, t0));

    offer();
    // The new offer takes the old one's place, so the earlier player is refused at once.
    offers.offer(phone, WatchOffer{"mpv", std::nullopt, 0, t0});
    EXPECT_FALSE(offers.accept(phone, "vlc", t0));
    EXPECT_TRUE(offers.accept(phone, "mpv", t0));
    offers.remove(phone);
    EXPECT_FALSE(offers.fresh(phone, t0));
}

}  // namespace
}  // namespace vellumtide::core::node
