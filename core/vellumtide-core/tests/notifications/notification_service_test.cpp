/*
 * Exercises NotificationService through its public calls: notifications go in by upsert and come
 * out for a session by snapshot, or one at a time by for_session. The snapshot tests pin down the
 * order, the item limit, the byte budget and what is left out when the budget runs short. App
 * icons are held apart from the notifications and handed to a session once, so the order of calls
 * within a test matters. The PhoneListings tests cover a separate record, kept per phone, of which
 * keys that phone may still list.
 */
#include "vellumtide/core/notifications/notification_service.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vellumtide::core::notifications {
namespace {

// Tests that do not name an app share "mail", which matters because icons belong to an app. No
// icon, image or conversation is set, so the item takes little of the byte budget.
protocol::Notification posted(std::string key, std::int64_t when, std::string app = "mail") {
    protocol::Notification n;
    n.key = std::move(key);
    n.app = std::move(app);
    n.title = "Title";
    n.when = when;
    return n;
}

std::vector<std::string> keys_of(const std::vector<protocol::Notification>& items) {
    std::vector<std::string> keys;
    for (const auto& n : items) {
        keys.push_back(n.key);
    }
    return keys;
}

/// A conversation of 25 messages with the largest avatars: about 426 KB of the budget without any image.
protocol::NotificationConversation heavy_conversation() {
    protocol::NotificationConversation conversation;
    conversation.title = "Team";
    conversation.avatar = std::vector<std::uint8_t>(16'384, 1);
    for (int i = 0; i < 25; ++i) {
        protocol::NotificationChatMessage message;
        message.text = "hi";
        message.time = i;
        message.avatar = std::vector<std::uint8_t>(16'384, 2);
        conversation.messages.push_back(std::move(message));
    }
    return conversation;
}

class Snapshot : public testing::Test {
protected:
    NotificationService state;
    std::shared_ptr<int> session = std::make_shared<int>(1);
};

TEST_F(Snapshot, TakesAtMostTheHundredNewest) {
    for (int i = 0; i < 150; ++i) {
        // Adding 1000 keeps the keys the same width. The time is i, so the newest is k1149 and the
        // hundredth newest is k1149 less 99, k1050.
        ASSERT_TRUE(state.upsert(posted("k" + std::to_string(1000 + i), i)).has_value());
    }
    const auto items = state.snapshot(session);
    ASSERT_EQ(items.size(), snapshot_max_items);
    EXPECT_EQ(items.front().key, "k1149");
    EXPECT_EQ(items.back().key, "k1050");
}

TEST_F(Snapshot, KeepsTheLatestStoredAndDropsTheIconOfAnAppThatLeft) {
    // Stored first but with by far the latest time, so dropping by age would keep it and dropping
    // by order of storing removes it.
    auto first = posted("first", 1'000'000, "first.app");
    first.icon = std::vector<std::uint8_t>{1, 2, 3};
    ASSERT_TRUE(state.upsert(first).has_value());
    auto shared = posted("shared-1", 0, "shared.app");
    shared.icon = std::vector<std::uint8_t>{4};
    ASSERT_TRUE(state.upsert(shared).has_value());
    // "first" and "shared-1" are already in, so max_pc_notifications - 1 more make one over the
    // limit. The one at i == 0, k1000, is a second notification of shared.app.
    for (std::size_t i = 0; i < max_pc_notifications - 1; ++i) {
        const auto app = i == 0 ? "shared.app" : "mail";
        ASSERT_TRUE(state.upsert(posted("k" + std::to_string(1000 + i), 10, app)).has_value());
    }
    // One over the limit: the first stored goes, although it is the newest.
    const auto items = state.snapshot(session);
    ASSERT_FALSE(items.empty());
    // By time "first" would lead the snapshot, so a look at the front is enough to tell that it
    // was dropped.
    EXPECT_NE(items.front().key, "first");
    // A session that has been sent nothing yet: a missing icon then means that the service let it
    // go, not that this session already had it.
    const auto later = std::make_shared<int>(2);
    EXPECT_FALSE(state.for_session(posted("again", 2, "first.app"), later).icon.has_value());
    // Goes one over the limit again, and the oldest stored is now shared-1.
    ASSERT_TRUE(state.upsert(posted("k-extra", 10)).has_value());
    // "shared-1" went too, but "k1000" of its app stays, and so does the app's icon.
    EXPECT_TRUE(state.for_session(posted("again", 2, "shared.app"), later).icon.has_value());
}

TEST_F(Snapshot, LiveFirstThenNewestThenKey) {
    // The oldest by time, so its lead comes from being live. "b" and "a" share time 50 and are
    // stored in reverse, which leaves the key to decide between them.
    auto live = posted("live", 1);
    live.live = protocol::NotificationLive{};
    live.live->progress = 5;
    live.live->max = 10;
    ASSERT_TRUE(state.upsert(live).has_value());
    ASSERT_TRUE(state.upsert(posted("b", 50)).has_value());
    ASSERT_TRUE(state.upsert(posted("a", 50)).has_value());
    ASSERT_TRUE(state.upsert(posted("new", 90)).has_value());
    EXPECT_EQ(keys_of(state.snapshot(session)), (std::vector<std::string>{"live", "new", "a", "b"}));
}

TEST_F(Snapshot, AnImageThatDoesNotFitIsDroppedAndLaterItemsAreStillTried) {
    // Four of these take 640,000 bytes and fit; a fifth would make 800,000 and does not. img4 is
    // then sent without its image, and "small", which comes after it, is sent too.
    const std::vector<std::uint8_t> image(160'000, 7);
    for (int i = 0; i < 5; ++i) {
        auto n = posted("img" + std::to_string(i), 100 - i);
        n.image = image;
        ASSERT_TRUE(state.upsert(n).has_value());
    }
    ASSERT_TRUE(state.upsert(posted("small", 1)).has_value());
    const auto items = state.snapshot(session);
    ASSERT_EQ(keys_of(items), (std::vector<std::string>{"img0", "img1", "img2", "img3", "img4", "small"}));
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(items[static_cast<std::size_t>(i)].image.has_value()) << i;
    }
    EXPECT_FALSE(items[4].image.has_value());
}

TEST_F(Snapshot, TheFirstItemThatDoesNotFitEvenWithoutItsImageEndsIt) {
    for (const auto& [key, when] : {std::pair{"chat1", 30}, std::pair{"chat2", 20}}) {
        auto n = posted(key, when);
        n.conversation = heavy_conversation();
        ASSERT_TRUE(state.upsert(n).has_value());
        // Over half the budget each, so the second cannot join the first, and with no image there
        // is nothing to strip from it.
        ASSERT_GT(snapshot_size_estimate(n), snapshot_budget_bytes / 2);
    }
    ASSERT_TRUE(state.upsert(posted("tiny", 10)).has_value());
    // "tiny" would still fit after chat1, but the snapshot stops at chat2 instead of trying what
    // follows.
    EXPECT_EQ(keys_of(state.snapshot(session)), (std::vector<std::string>{"chat1"}));
}

TEST_F(Snapshot, AnAppIconGoesOncePerSession) {
    auto first = posted("m1", 20);
    first.icon = std::vector<std::uint8_t>(100, 9);
    const auto stored = state.upsert(first);
    ASSERT_TRUE(stored.has_value());
    // The returned notification has no icon: the service keeps it for the app, which is how m3,
    // posted without one, can carry it to another session below.
    EXPECT_FALSE(stored->icon.has_value());
    ASSERT_TRUE(state.upsert(posted("m2", 10)).has_value());

    const auto items = state.snapshot(session);
    ASSERT_EQ(items.size(), 2U);
    // The icon rides on the app's first item in snapshot order, m1 by its time. m2 and then m3
    // find it already spent for this session.
    EXPECT_EQ(items[0].icon, first.icon);
    EXPECT_FALSE(items[1].icon.has_value());
    EXPECT_FALSE(state.for_session(posted("m3", 5), session).icon.has_value());

    const auto other = std::make_shared<int>(2);
    // for_session spends the icon as well: m3 takes it to the new session and m4 goes without.
    EXPECT_EQ(state.for_session(posted("m3", 5), other).icon, first.icon);
    EXPECT_FALSE(state.for_session(posted("m4", 5), other).icon.has_value());
}

TEST_F(Snapshot, AnIconThatDoesNotFitIsLeftOutAndNotSpent) {
    // The avatars of "filler" take 26 x 16,384 = 425,984 bytes and its image 163,840. With the
    // image of "big" that makes 753,664, and the icon's 65,536 more would go over the budget.
    // "filler" has the later time, so it is charged first.
    auto filler = posted("filler", 2, "other");
    filler.conversation = heavy_conversation();
    filler.image = std::vector<std::uint8_t>(163'840, 5);
    auto big = posted("big", 1, "app");
    big.image = std::vector<std::uint8_t>(163'840, 5);
    big.icon = std::vector<std::uint8_t>(65'536, 6);
    ASSERT_TRUE(state.upsert(filler).has_value());
    ASSERT_TRUE(state.upsert(big).has_value());

    const auto items = state.snapshot(session);
    ASSERT_EQ(keys_of(items), (std::vector<std::string>{"filler", "big"}));
    // Both images fit; what is left after them is less than the icon.
    ASSERT_TRUE(items[1].image.has_value());
    ASSERT_LT(snapshot_budget_bytes - snapshot_size_estimate(items[0]) - snapshot_size_estimate(items[1]),
              big.icon->size());
    EXPECT_FALSE(items[1].icon.has_value());
    // Had the snapshot marked the icon as sent while leaving it out, this session would not get it
    // here.
    EXPECT_EQ(state.for_session(posted("later", 3, "app"), session).icon, big.icon);
}

TEST(NotificationStateRecord, ARefusedNotificationChangesNothing) {
    NotificationService state;
    // An empty key is refused. The next checks show that the refusal left no item behind and did
    // not count as use of forwarding, which the first accepted notification does.
    EXPECT_FALSE(state.upsert(posted("", 1)).has_value());
    EXPECT_FALSE(state.forwarding_used());
    EXPECT_TRUE(state.snapshot(std::make_shared<int>(1)).empty());
    EXPECT_TRUE(state.upsert(posted("k", 1)).has_value());
    EXPECT_TRUE(state.forwarding_used());
}

protocol::DeviceId phone(std::uint8_t n) {
    protocol::DeviceId::Bytes bytes{};
    bytes.fill(n);
    return protocol::DeviceId(bytes);
}

// Before its first snapshot a phone's list is not known whole: only its take-backs say a key is gone. Once a
// snapshot came, whatever it and the posts since lack is gone too; a post brings a taken-back key back.
TEST(PhoneListings, FollowTakeBacksAndSnapshotsOfEachPhoneApart) {
    NotificationService state;
    EXPECT_FALSE(state.phone_listing(phone(1)).has_value()) << "nothing heard, nothing to correct";
    state.phone_posted(phone(1), "a");
    state.phone_posted(phone(1), "b");
    state.phone_taken_back(phone(1), "a");
    state.phone_posted(phone(2), "a");
    auto first = state.phone_listing(phone(1));
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->gone("a"));
    EXPECT_FALSE(first->gone("b"));
    EXPECT_FALSE(first->gone("never-heard")) << "without a snapshot an unknown key may still be listed";
    EXPECT_FALSE(state.phone_listing(phone(2))->gone("a")) << "another phone's take-back is not this one's";

    state.phone_posted(phone(1), "a");
    EXPECT_FALSE(state.phone_listing(phone(1))->gone("a")) << "posted again after it was taken back";

    // The snapshot sets the list to s1 and s2, then s3 joins and s1 leaves, so s2 and s3 remain.
    // "b" was posted before the snapshot and is not in it, so it now reads as gone without a
    // take-back.
    state.phone_replaced(phone(1), {posted("s1", 1), posted("s2", 2)});
    state.phone_posted(phone(1), "s3");
    state.phone_taken_back(phone(1), "s1");
    const auto after = state.phone_listing(phone(1));
    ASSERT_TRUE(after.has_value());
    for (const auto* key : {"a", "b", "s1", "never-heard"}) EXPECT_TRUE(after->gone(key)) << key;
    for (const auto* key : {"s2", "s3"}) EXPECT_FALSE(after->gone(key)) << key;

    // Drops both the list and the take-backs of this phone; the other phone keeps its own.
    state.forget_phone(phone(1));
    EXPECT_FALSE(state.phone_listing(phone(1)).has_value());
    EXPECT_TRUE(state.phone_listing(phone(2)).has_value());
}

// A phone posting and taking back without end holds bounded memory here: the oldest take-backs go, and a list
// grown past its bound is no longer claimed whole (so nothing it may still list reads as gone).
TEST(PhoneListings, StayBoundedUnderAFlood) {
    NotificationService state;
    // An empty snapshot makes the list known whole. Without it the absent list checked below would
    // prove nothing.
    state.phone_replaced(phone(1), {});
    // The <= posts max_listed_keys + 1 keys, which passes the bound by one.
    for (std::size_t i = 0; i <= max_listed_keys; ++i) state.phone_posted(phone(1), "p" + std::to_string(i));
    // Ten more than are kept, so t0 to t9 are let go and the last one, numbered
    // max_taken_back_keys + 9, stays.
    for (std::size_t i = 0; i < max_taken_back_keys + 10; ++i) state.phone_taken_back(phone(1), "t" + std::to_string(i));
    const auto listing = state.phone_listing(phone(1));
    ASSERT_TRUE(listing.has_value());
    EXPECT_FALSE(listing->listed.has_value());
    EXPECT_EQ(listing->taken_back.size(), max_taken_back_keys);
    EXPECT_FALSE(listing->gone("t0")) << "the oldest take-back was let go";
    EXPECT_TRUE(listing->gone("t" + std::to_string(max_taken_back_keys + 9)));
    // p0 was posted and not taken back. With no whole list to look it up in, it must not read as
    // gone.
    EXPECT_FALSE(listing->gone("p0"));
}

}  // namespace
}  // namespace vellumtide::core::notifications
