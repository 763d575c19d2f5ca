/*
 * Drives one resync pass against scripted phones connected to a real PC node and checks what each
 * phone receives. A test first fills the PC's records (services, toggles, wake info, tasks) and
 * stored switches, then runs the pass and reads the phone's messages in order of arrival. The
 * shared state object is reached through the services record, so a test can change its answer
 * between passes. The clock is virtual: nothing times out until a test advances it, which the
 * stuck phone test uses to measure how long a pass waits.
 */
#include "vellumtide/core/requests/resync.hpp"

#include "phone_fixture.hpp"
#include "vellumtide/core/requests/broadcasts.hpp"
#include "vellumtide/core/requests/phone_request.hpp"
#include "deck/task_notices.hpp"
#include "toggles/phone_toggle_states.hpp"
#include "wake/own_wake_info.hpp"
#include "vellumtide/core/requests/services.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vellumtide::core::requests {
namespace {

using namespace testing_support;
using protocol::Message;

/// Shares one notification of this device and sends a players message to phones that ask.
class SharingState final : public SharedState {
public:
    bool shared = true;
    bool notifications_shared() override { return shared; }
    std::vector<protocol::Notification> current_notifications() override {
        protocol::Notification n;
        n.key = "k1";
        n.app = "org.example.mail";
        n.app_name = "Mail";
        n.title = "Hello";
        return {n};
    }
    boost::asio::awaitable<void> send_media_state(std::shared_ptr<session::Session> session) override {
        // The bytes are a CBOR map with one entry: 0xa1 opens it, 0x67 starts the seven-letter key
        // "players", and 0x80 is an empty array.
        Message players = notice("media.state", {0xa1, 0x67, 'p', 'l', 'a', 'y', 'e', 'r', 's', 0x80});
        auto sending = session->send(std::move(players));
        (void)co_await std::move(sending);
    }
};

class Resync : public PhoneOnLoopback {
protected:
    std::vector<std::string> phone_caps() const override {
        return {"notify.show", "toggles.show", "task.notify", "media.remote"};
    }
    // Task notices carry their elapsed time brought up to date: still time keeps it exact.
    bool virtual_time() const override { return true; }
    void SetUp() override {
        PhoneOnLoopback::SetUp();
        // The record is read, changed in one field and written back, so the other services the
        // fixture set up stay in place.
        auto services = m_pc->records().services->get();
        services.shared = shared;
        m_pc->records().services->set(services);
    }
    std::shared_ptr<SharingState> shared = std::make_shared<SharingState>();
};

// Every record is filled first, because a kind without data is left out and the full order could
// not be checked.
TEST_F(Resync, SendsEachKindToThePhoneInOrder) {
    (void)pc().set_extra_capabilities({"deck.actions"}, protocol::PowerLevel::Basic);
    // The third value is unset, and the body expected below has no entry for it: seven fields go
    // in, six keys come out.
    m_pc->records().toggles->set_desktop_choice(
        protocol::PhoneToggles{false, "ring", std::nullopt, 10, 20, true, true});
    (void)m_pc->records().wake->set(protocol::PcWakeInfo{{"00:11:22:33:44:55"}, {}});
    m_pc->records().tasks->record(std::nullopt, protocol::TaskNotify{"build", "Build", true, 10, {}},
                                  pc().clock().now());
    // This task is recorded under another device's id. Only one "task.notify" is expected below,
    // the "build" one recorded without a device, so this one must not be passed on to the phone.
    m_pc->records().tasks->record(test_support::ScriptedPhone::create(*m_runtime).value()->id(),
                                  protocol::TaskNotify{"other", "Elsewhere", true, 10, {}}, pc().clock().now());
    run(resync(node(), m_pc->records()));
    const auto got = arrived();
    std::vector<std::string> types;
    for (const auto& message : got) {
        types.push_back(message.t);
        // None of the messages carries an id, so the phone is not asked to answer any of them.
        EXPECT_FALSE(message.id.has_value()) << message.t;
    }
    EXPECT_EQ(types, (std::vector<std::string>{"hello.update", "notify.sync", "media.sync", "notify.snapshot",
                                               "media.state", "phone.toggles", "pc.wake_info", "task.notify",
                                               "deck.layout", "deck.state"}));
    // The comparison of types lets the test go on after a mismatch, so the count is asserted
    // before got[7] and the others are indexed.
    ASSERT_EQ(got.size(), 10U);
    EXPECT_THAT(body_of(got[0]), testing::StartsWith(R"({"device": {"name": "Test PC")"));
    EXPECT_EQ(body_of(got[1]), "none");
    EXPECT_THAT(body_of(got[3]), testing::StartsWith(R"({"items": [{"key": "k1")"));
    EXPECT_EQ(body_of(got[5]),
              R"({"dnd": false, "ringer": "ring", "volume": 10, "brightness": 20, "wifi": true, "bluetooth": true})");
    EXPECT_EQ(body_of(got[7]), R"({"id": "build", "title": "Build", "active": true, "elapsed_ms": 10})");
}

TEST_F(Resync, NotificationsStoredOffGiveAnEmptySnapshotAndSharingOffNone) {
    ASSERT_TRUE(pc().store().set_peer_toggle(phone_id(), "notifications", false).has_value());
    run(resync(node(), m_pc->records()));
    auto got = arrived();
    auto snapshot = std::find_if(got.begin(), got.end(), [](const Message& m) { return m.t == "notify.snapshot"; });
    ASSERT_NE(snapshot, got.end());
    EXPECT_EQ(body_of(*snapshot), R"({"items": []})");
    // The services record holds a pointer to this same object, so the next pass sees the change
    // without another set(). The stored switch is still off here, which shows that sharing turned
    // off wins: no snapshot at all instead of an empty one.
    shared->shared = false;
    run(resync(node(), m_pc->records()));
    got = arrived();
    EXPECT_TRUE(std::none_of(got.begin(), got.end(), [](const Message& m) { return m.t == "notify.snapshot"; }));
}

TEST_F(Resync, TogglesOffOrUnknownStateSendsNoPhoneToggles) {
    // No desktop choice has been recorded yet, so this first pass has no toggle state to send. The
    // second pass has one, and only the phone's stored switch holds it back.
    run(resync(node(), m_pc->records()));
    auto got = arrived();
    EXPECT_TRUE(std::none_of(got.begin(), got.end(), [](const Message& m) { return m.t == "phone.toggles"; }));
    m_pc->records().toggles->set_desktop_choice(protocol::PhoneToggles{true, "vibrate", true, 1, 2, false, false});
    ASSERT_TRUE(pc().store().set_peer_toggle(phone_id(), "toggles", false).has_value());
    run(resync(node(), m_pc->records()));
    got = arrived();
    EXPECT_TRUE(std::none_of(got.begin(), got.end(), [](const Message& m) { return m.t == "phone.toggles"; }));
}

TEST_F(Resync, WithoutPhonesItStillWakesTheUsbLinkAndRepublishesThePeers) {
    m_phones.clear();
    // The sessions end in the background after the phones are dropped; without this wait the pass
    // could still find a live one.
    ASSERT_TRUE(test_support::eventually(*m_runtime, [&] { return pc().live_sessions().empty(); }, wait_limit));
    // Subscribing before the pass is needed to catch the event that the pass itself publishes.
    auto events = pc().subscribe();
    run(resync(node(), m_pc->records()));
    const auto added = drain<node::event::PeerAdded>(events);
    ASSERT_EQ(added.size(), 1U);
    EXPECT_EQ(added[0].device.name, "Test Phone");
    // The permit left for the USB link's next wait lets that wait return at once.
    auto woken = run(pc().routes().usb_rescan().wait());
    EXPECT_TRUE(woken.has_value());
}

class StuckResync : public Resync {
protected:
    bool virtual_time() const override { return true; }
    // Small windows on both ends let a phone that stops reading block the PC after a few messages;
    // 16 KiB has room for at most four of the 4096-byte filler bodies.
    platform::p2p::TransportConfig pc_transport() const override {
        platform::p2p::TransportConfig transport;
        transport.tuning.stream_window = 16 * 1024;
        transport.tuning.connection_window = 32 * 1024;
        return transport;
    }
};

TEST_F(StuckResync, StuckPhoneHoldsUpTheOthersOnlyOnce) {
    platform::p2p::TransportConfig small;
    small.tuning.stream_window = 16 * 1024;
    small.tuning.connection_window = 32 * 1024;
    auto* stuck = add_phone({}, small);
    ASSERT_NE(stuck, nullptr);
    stuck->go_silent();
    auto session = pc().session(stuck->id());
    ASSERT_NE(session, nullptr);
    Message filler("notify.sync");
    std::vector<std::uint8_t> filler_body(4096, 0x00);
    // A CBOR byte string header: 0x59 announces a two-byte length, and 0x0ffd is 4093, so 3 header
    // bytes and 4093 content bytes fill the 4096 exactly.
    filler_body[0] = 0x59;
    filler_body[1] = 0x0f;
    filler_body[2] = 0xfd;
    filler.b = std::move(filler_body);
    // Free places are checked before each send, so the loop ends with a full queue and doesn't
    // start a send that would have to wait for room.
    while (session->queue_free_places() > 0) {
        ASSERT_TRUE(run(session->send(filler)).has_value());
    }
    // The pass runs in the background because it can only finish once this thread moves the clock.
    auto pass = start(resync(node(), m_pc->records()));
    // The phone still sends, so the pass's own network check does not close it.
    ASSERT_TRUE(test_support::eventually(*m_runtime, [&] {
        const auto next = m_clock.next_deadline();
        return next && *next - m_clock.now() <= broadcast_send_limit;
    }, wait_limit));
    m_clock.advance(1s);
    ASSERT_TRUE(stuck->send(Message("media.state")).has_value());
    ASSERT_TRUE(test_support::eventually(*m_runtime, [&] { return session->last_rx_ms() >= 1000; }, wait_limit));
    // One wait of the broadcast limit for the stuck phone; its later messages are skipped.
    std::chrono::milliseconds waited = 1s;
    // Each round gives the pass 100 ms of real time to finish before another 500 ms of virtual
    // time goes by. The 10 s cap ends the loop if the pass never completes.
    while (pass.wait_for(100ms) != std::future_status::ready && waited < 10s) {
        m_clock.advance(500ms);
        waited += 500ms;
    }
    ASSERT_EQ(pass.wait_for(wait_limit), std::future_status::ready);
    // The extra second leaves room for the coarse steps; a separate wait for every message to the
    // stuck phone would add up past it.
    EXPECT_LE(waited, broadcast_send_limit + 1s);
    EXPECT_TRUE(session->is_live());
    const auto got = arrived();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front().t, "hello.update");
}

}  // namespace
}  // namespace vellumtide::core::requests
