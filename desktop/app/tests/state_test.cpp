/*
 * Drives the desktop's in-memory state directly and checks both the lists it keeps and the change
 * bits its methods return. Times are passed in by the tests, so rates, staleness and history age
 * are exact and nothing sleeps. The transfer tests feed successive snapshots of one ID and follow
 * the rate, the finished-transfer limit and the matching queue entry. The notification tests
 * follow entries through ordering, live updates and the move into a trimmed history. The last
 * group covers device order, setters that report only real changes, and the order in which a
 * device's name is looked up.
 */
#include "state/app_state.hpp"

#include <gtest/gtest.h>

namespace vellumtide::desktop::state {
namespace {

using namespace std::chrono_literals;
using core::node::LinkConnected;
using core::node::LinkOffline;
using core::node::LinkPending;
using State = TransferSnapshot::State;
using Instant = std::chrono::steady_clock::time_point;

// Fills the whole ID with one byte, so different numbers give different devices and the same
// number gives an equal ID again.
protocol::DeviceId id(std::uint8_t n) {
    protocol::DeviceId::Bytes b{};
    b.fill(n);
    return protocol::DeviceId(b);
}

// All notes share one app, so only the first one inserted into a state can count as coming from a
// new app.
protocol::Notification note(std::string key, std::int64_t when, bool live = false) {
    protocol::Notification n;
    n.key = std::move(key);
    n.app = "com.chat";
    n.app_name = "Chat";
    n.when = when;
    if (live) n.live = protocol::NotificationLive{};
    return n;
}

// The total stays at 1000 whatever is done, so some rate tests go past it; the rate depends on the
// bytes done and the time alone.
TransferSnapshot transfer(std::string tid, State state, std::uint64_t done) {
    TransferSnapshot t;
    t.id = std::move(tid);
    t.state = state;
    t.device = id(1);
    t.bytes_done = done;
    t.bytes_total = 1000;
    return t;
}

// A fixed start that the tests add offsets to; the clock itself is never read.
const Instant t0{std::chrono::seconds(1000)};

// --- transfers -------------------------------------------------------------------------------------

TEST(TransferRate, FirstSampleIsTakenWholeThenSmoothed) {
    AppState s;
    EXPECT_EQ(s.upsert_transfer(transfer("t", State::Running, 0), t0), 0x80u);
    (void)s.upsert_transfer(transfer("t", State::Running, 1000), t0 + 1s);
    EXPECT_DOUBLE_EQ(s.transfers[0].rate, 1000.0);
    (void)s.upsert_transfer(transfer("t", State::Running, 3000), t0 + 2s);
    // The second sample is 2000 bytes in one second and weighs 0.28 against 0.72 for the old rate:
    // 560 + 720 = 1280.
    EXPECT_DOUBLE_EQ(s.transfers[0].rate, 0.28 * 2000.0 + 0.72 * 1000.0);
}

TEST(TransferRate, UpdatesCloserThanTheMinimumSpanGiveNoSampleButTheNextOneSpansThem) {
    AppState s;
    (void)s.upsert_transfer(transfer("t", State::Running, 0), t0);
    (void)s.upsert_transfer(transfer("t", State::Running, 100), t0 + 100ms);
    EXPECT_EQ(s.transfers[0].rate, 0.0);
    // Had the sample start moved to 100 bytes here, the next update would measure only the last
    // 0.1 s instead of the full 0.2 s.
    EXPECT_EQ(s.transfers[0].sampled_bytes, 0u) << "keeps the bytes the next sample starts from";
    (void)s.upsert_transfer(transfer("t", State::Running, 200), t0 + 200ms);
    EXPECT_DOUBLE_EQ(s.transfers[0].rate, 1000.0) << "200 bytes over 0.2 s";
}

// A peer that stops reading sends nothing after its last bytes: those must show, sample or not.
TEST(TransferRate, BytesCloserThanTheMinimumSpanShowAtOnce) {
    AppState s;
    core::store::QueuedSendInfo q;
    q.id = "t";
    // The queue entry has the transfer's ID, which is how the bytes reach it too.
    s.send_queue = {q};
    (void)s.upsert_transfer(transfer("t", State::Waiting, 0), t0);
    (void)s.upsert_transfer(transfer("t", State::Running, 0), t0 + 1s);
    (void)s.upsert_transfer(transfer("t", State::Running, 300), t0 + 1s + 10ms);
    (void)s.upsert_transfer(transfer("t", State::Running, 600), t0 + 1s + 20ms);
    EXPECT_EQ(s.transfers[0].transfer.bytes_done, 600u);
    EXPECT_EQ(s.send_queue[0].bytes_done, 600u);
    // The update at one second has no new bytes but still moves the sample start; measured from
    // t0, the 300 bytes would have spanned 1.01 s and given a rate.
    EXPECT_EQ(s.transfers[0].rate, 0.0);
}

TEST(TransferRate, BytesGoingDownResetTheRate) {
    AppState s;
    (void)s.upsert_transfer(transfer("t", State::Running, 0), t0);
    (void)s.upsert_transfer(transfer("t", State::Running, 500), t0 + 1s);
    (void)s.upsert_transfer(transfer("t", State::Running, 100), t0 + 2s);
    EXPECT_EQ(s.transfers[0].rate, 0.0);
    // The drop also becomes the new starting point, so the next sample counts from 100 bytes and
    // not from the earlier 500.
    EXPECT_EQ(s.transfers[0].sampled_at, t0 + 2s);
}

TEST(TransferRate, IsCutAtTheCeilingAndGoesStaleWithoutProgress) {
    AppState s;
    (void)s.upsert_transfer(transfer("t", State::Running, 0), t0);
    auto big = transfer("t", State::Running, 1'000'000'000);
    (void)s.upsert_transfer(big, t0 + 1s);
    // The ceiling is 500 MiB per second, 500 * 1024 * 1024; the raw sample would be 1,000,000,000.
    EXPECT_DOUBLE_EQ(s.transfers[0].rate, 524'288'000.0);
    (void)s.upsert_transfer(big, t0 + 3500ms);
    EXPECT_GT(s.transfers[0].rate, 0.0) << "2.5 s without progress is not yet stale";
    (void)s.upsert_transfer(big, t0 + 3501ms);
    // Progress was last seen at one second, so this is 2.501 s later. The limit itself, 2.5 s,
    // still keeps the rate, and one millisecond more clears it.
    EXPECT_EQ(s.transfers[0].rate, 0.0);
}

TEST(TransferList, FirstSeenCancelledIsNotListedDoneAndFailedAre) {
    AppState s;
    // A cancelled transfer the list never held returns no change bit, as there is nothing to show
    // or take away.
    EXPECT_EQ(s.upsert_transfer(transfer("c", State::Cancelled, 0), t0), 0u);
    EXPECT_EQ(s.upsert_transfer(transfer("d", State::Done, 0), t0), 0x80u);
    EXPECT_EQ(s.upsert_transfer(transfer("f", State::Failed, 0), t0), 0x80u);
    ASSERT_EQ(s.transfers.size(), 2u);
    EXPECT_EQ(s.transfers[0].transfer.id, "f") << "newest first";
}

TEST(TransferList, KeepsTwentyFinishedFromTheFrontAndEveryUnfinishedOne) {
    AppState s;
    (void)s.upsert_transfer(transfer("running", State::Running, 0), t0);
    for (int i = 0; i < 21; ++i) (void)s.upsert_transfer(transfer("d" + std::to_string(i), State::Done, 0), t0);
    // Twenty finished ones, d20 to d1, plus the running one. The unfinished transfer does not use
    // up a place, though it is the oldest of all.
    ASSERT_EQ(s.transfers.size(), 21u);
    EXPECT_EQ(s.transfers.back().transfer.id, "running");
    EXPECT_EQ(s.transfers[19].transfer.id, "d1") << "d0, the 21st finished from the front, went";
}

TEST(TransferList, ARunningQueuedSendCarriesItsBytesIntoTheQueue) {
    AppState s;
    core::store::QueuedSendInfo q;
    q.id = "q";
    q.bytes_total = 5;
    s.send_queue = {q};
    auto snap = transfer("q", State::Running, 300);
    // Two bits at once: 0x80 for the transfer list and 0x10000000 for the send queue. A missing
    // queue bit would leave the queue's view showing the old bytes.
    EXPECT_EQ(s.upsert_transfer(snap, t0), 0x10000080u);
    EXPECT_EQ(s.send_queue[0].bytes_done, 300u);
    // The snapshot's total replaces the 5 the queue entry began with.
    EXPECT_EQ(s.send_queue[0].bytes_total, 1000u);
    EXPECT_EQ(s.remove_transfer("q"), 0x80u);
    // Removing an ID that is no longer there is harmless and reports no change.
    EXPECT_EQ(s.remove_transfer("q"), 0u);
}

// --- notifications -----------------------------------------------------------------------------------

std::vector<std::string> keys(const AppState& s) {
    std::vector<std::string> k;
    for (const auto& n : s.notifications) k.push_back(n.notification.key);
    return k;
}

TEST(NotificationOrder, LiveFirstThenNewestFirstAndEqualTimesKeepArrivalOrder) {
    AppState s;
    const auto d = id(1);
    EXPECT_EQ(s.insert_notification(d, note("old", 10)), 0x400u) << "a new app";
    // Zero here does not mean the list stayed the same: the note was added, but its app was
    // already known.
    EXPECT_EQ(s.insert_notification(d, note("new", 30)), 0u);
    (void)s.insert_notification(d, note("same", 30));
    (void)s.insert_notification(d, note("live-old", 1, true));
    (void)s.insert_notification(d, note("live-new", 50, true));
    // Being live outranks time, so "live-old" with time 1 stands before "new" with 30. "same" also
    // has 30 and came later, so it goes behind "new".
    EXPECT_EQ(keys(s), (std::vector<std::string>{"live-new", "live-old", "new", "same", "old"}));
}

TEST(NotificationOrder, StoredNotificationsHoldNoImageBytes) {
    AppState s;
    auto n = note("k", 1);
    n.icon = std::vector<std::uint8_t>{1, 2};
    n.image = std::vector<std::uint8_t>{3};
    (void)s.insert_notification(id(1), n);
    // Up to 200 notifications are held, so the picture bytes are dropped on the way in instead of
    // staying in memory with each.
    EXPECT_FALSE(s.notifications[0].notification.icon);
    EXPECT_FALSE(s.notifications[0].notification.image);
}

TEST(NotificationOrder, TheTwoHundredAndFirstIsCut) {
    AppState s;
    // Times fall from 1000 to 801, so k0 is the newest and k199 the oldest; the note inserted next
    // pushes k199 out.
    for (int i = 0; i < 200; ++i) (void)s.insert_notification(id(1), note("k" + std::to_string(i), 1000 - i));
    (void)s.insert_notification(id(1), note("newest", 5000));
    ASSERT_EQ(s.notifications.size(), 200u);
    EXPECT_EQ(s.notifications.front().notification.key, "newest");
    EXPECT_EQ(s.notifications.back().notification.key, "k198");
}

TEST(NotificationOrder, ALiveUpdateReplacesInPlaceAndAPlainOneReinserts) {
    AppState s;
    const auto d = id(1);
    (void)s.insert_notification(d, note("a", 5, true));
    (void)s.insert_notification(d, note("b", 9, true));
    (void)s.post_notification(d, note("a", 100, true));
    EXPECT_EQ(keys(s), (std::vector<std::string>{"b", "a"})) << "in place despite its newer time";
    (void)s.post_notification(d, note("a", 100, false));
    // The keys look unchanged, but "a" was taken out and inserted again as a plain note, which
    // places it after the live "b" despite its newer time. The check below on the live part tells
    // the two apart.
    EXPECT_EQ(keys(s), (std::vector<std::string>{"b", "a"}));
    EXPECT_FALSE(s.notifications[1].notification.live);
}

TEST(NotificationHistory, KeepsThreeHundredNoneOlderThanADay) {
    AppState s;
    s.history_enabled = true;
    const std::int64_t now = 100'000'000;
    s.history.push_back(HistoryEntry{note("almost", 0), id(1), now - 86'399'999});
    // An age of exactly one day, 86,400,000 ms, is already too old; one millisecond less is kept.
    s.history.push_back(HistoryEntry{note("exactly", 0), id(1), now - 86'400'000});
    s.prune_history(now);
    ASSERT_EQ(s.history.size(), 1u);
    EXPECT_EQ(s.history[0].notification.key, "almost");

    std::vector<NotificationEntry> gone;
    for (int i = 0; i < 301; ++i) gone.push_back(NotificationEntry{note("g" + std::to_string(i), 0), id(1)});
    // Each entry goes to the front, so the last one pushed, g300, leads. With "almost" still there
    // the list would reach 302, and the two at the end, "almost" and g0, are cut.
    EXPECT_EQ(s.push_history(gone, now), 0x200u);
    ASSERT_EQ(s.history.size(), 300u);
    EXPECT_EQ(s.history.front().notification.key, "g300");
    EXPECT_EQ(s.history.back().notification.key, "g1");
}

TEST(NotificationHistory, ASecondRemovalOfTheSameKeyReplacesTheEntryAndOffDropsIt) {
    AppState s;
    s.history_enabled = true;
    (void)s.push_history({NotificationEntry{note("k", 1), id(1)}}, 10);
    (void)s.push_history({NotificationEntry{note("k", 2), id(1)}}, 20);
    ASSERT_EQ(s.history.size(), 1u);
    EXPECT_EQ(s.history[0].removed_at, 20);
    s.history_enabled = false;
    // With the history off a push is dropped and reports nothing, but what was stored before
    // stays.
    EXPECT_EQ(s.push_history({NotificationEntry{note("j", 1), id(1)}}, 30), 0u);
    EXPECT_EQ(s.history.size(), 1u);
}

// The limit is 512 characters, not bytes, so 600 two-byte letters keep 1024 bytes. A code the cut
// would split is removed whole: after 511 x's only the "1" of "123456" would fit, so it goes too.
// With a dash in between, the cut falls right before the code and the dash stays.
TEST(NotificationHistory, AnEntryKeepsTheStartOfTheTextAndNothingItsRowDoesNotShow) {
    const std::string x511(511, 'x');
    std::string e_acute;
    for (int i = 0; i < 600; ++i) e_acute += "\u00e9";
    const std::vector<std::pair<std::string, std::string>> cases{
        {"short", "short"},
        {std::string(600, 'x'), std::string(512, 'x')},
        {e_acute, e_acute.substr(0, 2 * 512)},  // whole characters of two bytes
        {x511 + "123456 is your code", x511},   // a code cut in two goes whole
        {x511 + "-123456", x511 + "-"},
    };
    for (const auto& [text, kept] : cases) {
        AppState s;
        s.history_enabled = true;
        auto n = note("k", 1);
        n.text = text;
        // Actions, the live part and the conversation are filled in to prove that they are
        // dropped; the 4096-byte message would otherwise get round the limit on the text.
        n.actions = {{"answer", "Reply", true}};
        n.live = protocol::NotificationLive{};
        n.conversation = protocol::NotificationConversation{};
        n.conversation->title = "Group";
        n.conversation->messages.push_back({"Ann", std::string(4096, 'm'), 1, false, std::nullopt});
        (void)s.push_history({NotificationEntry{n, id(1)}}, 10);
        ASSERT_EQ(s.history.size(), 1u);
        const auto& kept_n = s.history[0].notification;
        EXPECT_EQ(kept_n.text, kept) << text.size() << " bytes";
        EXPECT_EQ(kept_n.title, n.title);
        EXPECT_TRUE(kept_n.actions.empty());
        EXPECT_FALSE(kept_n.live);
        EXPECT_FALSE(kept_n.conversation);
    }
}

// --- devices and other setters ----------------------------------------------------------------------

TEST(DeviceOrder, OnlineThenConnectingThenOfflineByLastSeenThenPairedAt) {
    AppState s;
    // The devices are given in exactly the reverse of the expected order. Device 3 was last seen
    // at 200 and so precedes 2 and 1, which have no such time, despite its late pairing at 99;
    // those two follow by pairing time, 10 before 30.
    s.reset({
        PairedDevice{LinkOffline{}, {}, id(1), 30, true},
        PairedDevice{LinkOffline{}, {}, id(2), 10, true},
        PairedDevice{LinkOffline{200}, {}, id(3), 99, true},
        PairedDevice{LinkPending{}, {}, id(4), 1, true},
        PairedDevice{LinkConnected{5, core::node::PathKind::Lan}, {}, id(5), 500, true},
    });
    std::vector<protocol::DeviceId> got;
    for (const auto& d : s.devices) got.push_back(d.device);
    EXPECT_EQ(got, (std::vector{id(5), id(4), id(3), id(2), id(1)}));
}

TEST(Setters, EqualValuesReportNothing) {
    AppState s;
    EXPECT_EQ(s.set_phone_toggles(id(1), std::nullopt), 0u);
    // The revision must not move either, or whoever compares it would see a change that did not
    // happen.
    EXPECT_EQ(s.toggles_revision, 0u);
    EXPECT_EQ(s.set_pairing(pairing::Idle{}), 0u);
    EXPECT_EQ(s.set_pairing(pairing::Hosting{"link"}), 0x8u);
    EXPECT_EQ(s.set_notification_undo({}, "Undo"), 0u);
    EXPECT_EQ(s.set_media_sessions(id(1), {}), 0u);
}

TEST(Setters, MediaOfOneDeviceIsReplacedWhereItStood) {
    AppState s;
    const auto m = [](std::string mid) {
        protocol::MediaSession session;
        session.id = std::move(mid);
        return session;
    };
    (void)s.set_media_sessions(id(1), {m("a1")});
    (void)s.set_media_sessions(id(2), {m("b1")});
    (void)s.set_media_sessions(id(3), {m("c1")});
    // The one session of device 2 becomes two in the same place, between those of devices 1 and 3;
    // adding them at the end would make the rows jump.
    EXPECT_EQ(s.set_media_sessions(id(2), {m("b2"), m("b3")}), 0x100u);
    std::vector<std::string> got;
    for (const auto& e : s.media_sessions) got.push_back(e.session.id);
    EXPECT_EQ(got, (std::vector<std::string>{"a1", "b2", "b3", "c1"}));
}

TEST(DeviceName, NicknameThenPairedThenNearbyThenLocalSend) {
    AppState s;
    protocol::DeviceInfo paired_info;
    paired_info.name = "Paired";
    s.reset({PairedDevice{LinkOffline{}, paired_info, id(1), 0, true}});
    // Device 3 is nearby without a name, so the search must go on past it to the LocalSend device,
    // whose ID is filled with the same byte.
    s.nearby = {NearbyEntry{"Near", id(2)}, NearbyEntry{std::nullopt, id(3)}};
    LocalSendDevice ls;
    ls.name = "Sender";
    ls.id.fill(3);
    s.localsend_devices = {ls};
    EXPECT_EQ(s.device_name(id(1)), "Paired");
    EXPECT_EQ(s.device_name(id(1), {{id(1).to_string(), "  "}}), "Paired") << "a blank nickname does not count";
    // Nicknames are looked up by the ID's text before any list, so a device found in none of them
    // still has its name.
    EXPECT_EQ(s.device_name(id(9), {{id(9).to_string(), "Nick"}}), "Nick") << "also when no longer paired";
    EXPECT_EQ(s.device_name(id(2)), "Near");
    EXPECT_EQ(s.device_name(id(3)), "Sender");
    EXPECT_EQ(s.device_name(id(4)), std::nullopt);
}

}  // namespace
}  // namespace vellumtide::desktop::state
