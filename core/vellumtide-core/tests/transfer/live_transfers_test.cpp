/*
 * Drives a table of running transfers through its life: entries are registered or claimed, held
 * with a record, resumed, cancelled and ended. Time comes from a virtual clock, so tests that
 * depend on elapsed time move it by hand and never wait. The table shares state with its callers:
 * stop tokens handed in and pause flags handed out stay tied to the entry, and the tests read the
 * table's effects through them as well as through its queries. Calls made on behalf of a phone
 * carry its device id, and much of the checking is about which phone may touch which entry.
 */
#include "vellumtide/core/transfer/live_transfers.hpp"

#include "vellumtide/core/transfer/messages.hpp"
#include "vellumtide/runtime/virtual_clock.hpp"

#include <gtest/gtest.h>

namespace vellumtide::core::node {
namespace {

using namespace std::chrono_literals;
using protocol::DeviceId;

// Fills the whole id with one byte value, so device(1) and device(2) are two distinct peers.
DeviceId device(std::uint8_t fill) {
    DeviceId::Bytes bytes{};
    bytes.fill(fill);
    return DeviceId(bytes);
}

// Its 21 bytes of letters, digits and hyphens pass the id check, so a refusal in a later test has
// another cause.
const std::string id = "transfer-0123456789ab";

// The clock is declared before the table because members are built in declaration order and
// destroyed in reverse: the table is constructed from the clock and must not outlive it.
class LiveTransfersTest : public testing::Test {
protected:
    platform::runtime::VirtualClock clock;
    LiveTransfers table{clock};
    const DeviceId phone = device(1);
    const DeviceId other = device(2);
};

// Ids come from phones and name folders: only the protocol's form enters the table.
TEST_F(LiveTransfersTest, IdsThatFailTheTransferIdCheckNeverEnterTheTable) {
    // The ids with slashes, dots or spaces are 20 to 22 bytes long, a length the table accepts, so
    // it is their characters that get them refused.
    const std::vector<std::string> bad_ids{"",          "short", "../../etc/passwd-0123", "a/b-0123456789abcdef",
                                           std::string(65, 'a'), "space in id 0123456789"};
    for (const auto& bad : bad_ids) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(table.register_transfer(bad, phone, false, {}).has_value());
        EXPECT_FALSE(table.register_incoming_transfer(bad, {}));
        EXPECT_FALSE(table.claim_transfer(bad, phone, true).has_value());
        EXPECT_FALSE(table.resume_transfer(bad, phone));
    }
    // The return values alone would not reveal an entry left behind by a refused call; the size
    // does.
    EXPECT_EQ(table.size(), 0u);
    // 64 bytes is the longest form that enters, one less than the refused id of 65.
    EXPECT_TRUE(table.register_transfer(std::string(64, 'a'), phone, false, {}).has_value());
    EXPECT_EQ(table.size(), 1u);
}

// One sender and entry combination; acts is the expected outcome for the resume and for the cancel
// alike.
struct ControlCase {
    std::string name;
    bool localsend;  // the entry has no peer
    bool from_owner;
    bool acts;
};

// WithParamInterface is used because the fixture already derives from testing::Test, and
// TestWithParam would bring in that base a second time.
class PeerControls : public LiveTransfersTest, public testing::WithParamInterface<ControlCase> {};

// Only the phone the transfer runs with may resume or cancel it; a LocalSend transfer is no phone's.
TEST_P(PeerControls, ResumeAndCancelFromAPhoneActOnlyOnItsOwnTransfer) {
    const auto& c = GetParam();
    // The test keeps its own handle on the token it registers, so a cancel that reaches the entry
    // shows up here.
    platform::runtime::CancellationToken stop;
    if (c.localsend) {
        ASSERT_TRUE(table.register_incoming_transfer(id, stop));
    } else {
        ASSERT_TRUE(table.register_transfer(id, phone, false, stop).has_value());
    }
    // The entry must be paused first, otherwise a refused resume and an accepted one would both
    // leave it running and look the same.
    table.hold_transfer(id, transfer::Transfer{});
    ASSERT_EQ(table.paused(id), true);
    const auto sender = c.from_owner ? phone : other;

    // The resume is sent before the cancel, while the entry is still there and paused; a cancel
    // can remove an entry that holds a record.
    EXPECT_EQ(transfer_control_from_peer(table, sender, transfer::control_message(transfer::type_resume, id)), c.acts);
    EXPECT_EQ(table.paused(id), !c.acts);
    EXPECT_EQ(transfer_control_from_peer(table, sender, transfer::control_message(transfer::type_cancel, id)), c.acts);
    EXPECT_EQ(stop.is_cancelled(), c.acts);
}

// Both LocalSend rows expect a refusal, because an entry without a peer matches no sender, not
// even the phone that owns the entry in the other rows.
INSTANTIATE_TEST_SUITE_P(LiveTransfers, PeerControls,
                         testing::Values(ControlCase{"Owner", false, true, true},
                                         ControlCase{"AnotherPhone", false, false, false},
                                         ControlCase{"LocalSendFromAnyPhone", true, true, false},
                                         ControlCase{"LocalSendFromAnotherPhone", true, false, false}),
                         [](const auto& info) { return info.param.name; });

TEST_F(LiveTransfersTest, APauseSoonAfterThePhonesResumeLeavesTheTransferRunning) {
    ASSERT_TRUE(table.register_transfer(id, phone, false, {}).has_value());
    // This resume reaches a transfer that is already running, so it leaves a stamp. The pause 5
    // seconds later meets the stamp, uses it up and returns false; the next pause finds none and
    // takes effect.
    EXPECT_TRUE(table.resume_transfer(id, phone));
    clock.advance(5s);
    EXPECT_FALSE(table.pause_transfer(id));
    EXPECT_EQ(table.paused(id), false);
    // The resume counts once.
    EXPECT_TRUE(table.pause_transfer(id));
    EXPECT_EQ(table.paused(id), true);

    EXPECT_TRUE(table.resume_transfer(id, phone));  // paused: no new resume stamp
    EXPECT_TRUE(table.pause_transfer(id));
    // An unknown id also gives true, so the result must not be read as proof that an entry exists.
    EXPECT_TRUE(table.pause_transfer("unknown-0123456789abcdef"));
}

TEST_F(LiveTransfersTest, ResumeAfterTheHoldWindowPauses) {
    ASSERT_TRUE(table.register_transfer(id, phone, false, {}).has_value());
    EXPECT_TRUE(table.resume_transfer(id, phone));
    // With 5 seconds a pause was still held off; at 10 seconds the earlier resume no longer
    // counts, so the boundary itself is outside the window.
    clock.advance(10s);
    EXPECT_TRUE(table.pause_transfer(id));
}

TEST_F(LiveTransfersTest, ACancelStopsTheEntryAndLeavesAClaimedOneToItsTask) {
    // Claiming an id that has no entry creates one, already marked as claimed and without a
    // pending record.
    auto controls = table.claim_transfer(id, phone, true);
    ASSERT_TRUE(controls.has_value());
    // With no record to hand back, the cancel just trips the token. The entry stays until
    // end_transfer, so the task working on it can still find it while it winds down.
    auto cancelled = table.cancel(id);
    ASSERT_TRUE(cancelled.has_value());
    EXPECT_TRUE(controls->token.is_cancelled());
    EXPECT_TRUE(cancelled->claimed);
    EXPECT_FALSE(cancelled->pending.has_value());
    EXPECT_TRUE(table.contains(id));  // its task ends it
    table.end_transfer(id);
    EXPECT_FALSE(table.contains(id));

    // An entry holding an offer goes at once, the offer handed back.
    ASSERT_TRUE(table.claim_transfer(id, phone, true).has_value());
    transfer::Transfer offer;
    offer.id = id;
    table.hold_transfer(id, offer);
    cancelled = table.cancel(id);
    ASSERT_TRUE(cancelled.has_value());
    ASSERT_TRUE(cancelled->pending.has_value());
    EXPECT_EQ(cancelled->pending->id, id);
    EXPECT_FALSE(table.contains(id));
    // The first cancel removed the entry, so a second one has nothing to return.
    EXPECT_FALSE(table.cancel(id).has_value());
}

TEST_F(LiveTransfersTest, AClaimOfAnExistingEntryWatchesItsStopAndPause) {
    platform::runtime::CancellationToken stop;
    auto paused = table.register_transfer(id, phone, false, stop);
    ASSERT_TRUE(paused.has_value());
    // The claim names a different phone but gets controls wired to the existing entry: the sender
    // from the registration drives its pause flag, and the original token drives its stop.
    auto controls = table.claim_transfer(id, other, true);
    ASSERT_TRUE(controls.has_value());
    paused->send(true);
    EXPECT_TRUE(controls->pause.get());
    stop.cancel();
    EXPECT_TRUE(controls->token.is_cancelled());
    // The entry keeps its first peer.
    EXPECT_FALSE(table.resume_transfer(id, other));
}

}  // namespace
}  // namespace vellumtide::core::node

namespace vellumtide::core::node {
namespace {

// A receive is entered under (phone, id): another phone offering the same id can neither replace, pause nor end
// the running one; its own earlier receive of that id it does replace.
TEST_F(LiveTransfersTest, AReceiveOfAnotherPhoneWithTheSameIdLeavesTheRunningOneAlone) {
    platform::runtime::CancellationToken running;
    ASSERT_TRUE(table.register_transfer_of(id, phone, true, running).has_value());

    platform::runtime::CancellationToken intruder;
    // The hold and the end that follow are made as if this refusal had been ignored. The checks
    // then separate the effects: contains covers the end, paused covers the hold, and the token
    // covers a replacement.
    EXPECT_FALSE(table.register_transfer_of(id, other, true, intruder).has_value());
    (void)table.hold_transfer_of(id, other, transfer::Transfer{});
    table.end_transfer_of(id, other);
    EXPECT_TRUE(table.contains(id));
    EXPECT_EQ(table.paused(id), std::optional<bool>(false));
    EXPECT_FALSE(running.is_cancelled());

    EXPECT_TRUE(table.hold_transfer_of(id, phone, transfer::Transfer{}));
    EXPECT_EQ(table.paused(id), std::optional<bool>(true));
    // Registering again under the same phone succeeds over the held entry and starts afresh, which
    // is why paused goes from true back to false.
    auto again = table.register_transfer_of(id, phone, true, platform::runtime::CancellationToken());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(table.paused(id), std::optional<bool>(false));
    table.end_transfer_of(id, phone);
    EXPECT_FALSE(table.contains(id));
}

// Adding 1000 keeps the number at four digits for small n, so the ids are 20 bytes long: 0 gives
// parked-transfer-1000.
std::string numbered_id(std::size_t n) { return "parked-transfer-" + std::to_string(1000 + n); }

// The record carries its own id because end_parked_receives returns records, and the test looks up
// each ended entry by that field.
transfer::Transfer record_of(const std::string& transfer_id) {
    transfer::Transfer record;
    record.id = transfer_id;
    record.incoming = true;
    return record;
}

// A phone can pause receive after receive: only a few are kept, and they end with its session.
TEST_F(LiveTransfersTest, ParkedReceivesOfAPhoneAreCappedAndEndWithItsSession) {
    // The bound is inclusive on purpose: it registers one receive more than may be parked, leaving
    // one to be refused. The cap has to stay below 99, or this loop would also take the id meant
    // for the other phone.
    for (std::size_t i = 0; i <= parked_receives_per_phone; ++i) {
        ASSERT_TRUE(table.register_transfer_of(numbered_id(i), phone, true, {}).has_value());
    }
    ASSERT_TRUE(table.register_transfer_of(numbered_id(99), other, true, {}).has_value());
    const auto outgoing = table.register_transfer("outgoing-transfer-0001", phone, false, {});
    ASSERT_TRUE(outgoing.has_value());
    // Held before the phone's receives are parked, so the full allowance still being free
    // afterwards shows that an outgoing transfer takes up none of it.
    table.hold_transfer("outgoing-transfer-0001", record_of("outgoing-transfer-0001"));

    for (std::size_t i = 0; i < parked_receives_per_phone; ++i) {
        EXPECT_TRUE(table.hold_transfer_of(numbered_id(i), phone, record_of(numbered_id(i)))) << i;
    }
    const std::string over = numbered_id(parked_receives_per_phone);
    // A refused hold changes nothing: the receive goes on running and is therefore not ended with
    // the parked ones.
    EXPECT_FALSE(table.hold_transfer_of(over, phone, record_of(over)));
    EXPECT_EQ(table.paused(over), std::optional<bool>(false));
    // Parking one again replaces its record; another phone has its own allowance.
    EXPECT_TRUE(table.hold_transfer_of(numbered_id(0), phone, record_of(numbered_id(0))));
    EXPECT_TRUE(table.hold_transfer_of(numbered_id(99), other, record_of(numbered_id(99))));

    const auto ended = table.end_parked_receives(phone);
    // The count equals the cap although id 0 was parked twice, so parking again did not add a
    // second record.
    ASSERT_EQ(ended.size(), parked_receives_per_phone);
    for (const auto& record : ended) {
        EXPECT_FALSE(table.contains(record.id)) << record.id;
    }
    // Still running, another phone's, and outgoing: left alone.
    EXPECT_TRUE(table.contains(over));
    EXPECT_TRUE(table.contains(numbered_id(99)));
    EXPECT_TRUE(table.contains("outgoing-transfer-0001"));
    EXPECT_TRUE(table.end_parked_receives(phone).empty());
}

TEST_F(LiveTransfersTest, ALocalPauseSetsTheFlagOfAKnownTransferOnly) {
    auto paused = table.register_transfer(id, phone, false, {});
    ASSERT_TRUE(paused.has_value());
    // The watcher is taken before any pause, so it sees the flag change on the existing entry and
    // not just a starting value.
    auto watcher = paused->subscribe();
    table.pause_locally("transfer-unknown-000000");
    EXPECT_FALSE(watcher.get());
    table.pause_locally(id);
    EXPECT_TRUE(watcher.get());
}

}  // namespace
}  // namespace vellumtide::core::node
