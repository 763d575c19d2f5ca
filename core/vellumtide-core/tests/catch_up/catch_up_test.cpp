/*
 * Checks which messages a PC node pushes to a peer as it connects, in which order and under which
 * conditions, and then how later call and toggle reports travel over the live session. The fixture
 * puts a test node and a scripted peer on one runtime, with a virtual clock that moves when a test
 * advances it. connect() pairs the peer, fills the node with state, applies the test's own change,
 * connects, and sends a marker; what arrived before the marker is the push. State has to be in
 * place before the connection, because the push is made from it. The gate table repeats this run
 * with one condition altered per row and compares the whole ordered list of types.
 */
#include "vellumtide/core/catch_up/catch_up.hpp"

#include "vellumtide/core/telephony/calls.hpp"
#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/notifications/notification_service.hpp"
#include "vellumtide/core/telephony/call_service.hpp"
#include "vellumtide/core/requests/commands.hpp"
#include "vellumtide/core/toggles/feature_toggle.hpp"
#include "vellumtide/core/requests/phone_request.hpp"
#include "deck/deck_share.hpp"
#include "deck/task_notices.hpp"
#include "toggles/phone_toggle_states.hpp"
#include "wake/own_wake_info.hpp"
#include "vellumtide/core/requests/broadcasts.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "vellumtide/protocol/messages/encode.hpp"
#include "vellumtide/runtime/virtual_clock.hpp"
#include "vellumtide/test_support/scripted_phone.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include "messages/cbor_diag.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vellumtide::core::node {
namespace {

using namespace std::chrono_literals;
using protocol::DeviceId;
using protocol::Message;
using test_support::ScriptedPhone;

// Upper bound for each wait on the runtime, so a message or event that does not come fails the
// test instead of hanging it.
constexpr auto limit = 20s;

/// The media feature's stand-in: a players message to every session it is asked about.
class Players final : public requests::SharedState {
public:
    // The session is taken by value, so the coroutine's own shared_ptr keeps it alive while the
    // send is suspended. The result of the send is dropped, as a lost message shows up later as a
    // missing type.
    boost::asio::awaitable<void> send_media_state(std::shared_ptr<session::Session> session) override {
        Message players{"media.state"};
        // A fixed, already encoded body; the tests compare this message by type and position and
        // do not look inside it.
        players.b = std::vector<std::uint8_t>{0xa1, 0x67, 'p', 'l', 'a', 'y', 'e', 'r', 's', 0x80};
        auto sending = session->send(std::move(players));
        (void)co_await std::move(sending);
    }
};

// Given to the scripted peer when Peer::desktop is set; otherwise the peer keeps the description
// it was created with.
protocol::DeviceInfo desktop_info() {
    protocol::DeviceInfo info;
    info.name = "Office PC";
    info.kind = protocol::DeviceKind::Desktop;
    info.os = "windows";
    info.os_ver = "11";
    return info;
}

// Turns a body into diagnostic text so that expectations can be written as readable literals. A
// message without a body gives "none", which then fails as a plain text difference instead of
// reading an empty optional.
std::string body_of(const Message& message) {
    return message.b ? protocol::test::diag(*message.b) : std::string("none");
}

/// What a case changes before the peer connects: the PC node, the peer's id, the virtual clock.
using Change = std::function<void(test_support::TestNode& pc, const DeviceId& peer, platform::runtime::VirtualClock& clock)>;

// The two things that vary between peers: whether it presents itself as a desktop, and the
// capabilities it declares. Both matter to the gates: a phone without notify.show gets no
// snapshot, while a desktop with no capabilities at all still gets one.
struct Peer {
    bool desktop = false;
    std::vector<std::string> caps;
};

// Has no call.show, which is why call.state is missing from the phone's expected list although
// full_state reports an active call.
const Peer phone_peer{false, {"notify.show", "toggles.show", "task.notify", "update.hint", "media.remote"}};
const Peer desktop_peer{true, {"call.show", "media.remote"}};

/// A PC whose state touches every step of the push, and a scripted peer that connects to it.
class CatchUp : public testing::Test {
protected:
    // The runtime comes first because the node is created on it. Accepting starts here, before a
    // test has a peer, so connect() can reach the node at once.
    void SetUp() override {
        auto rt = platform::runtime::Runtime::start();
        ASSERT_TRUE(rt.has_value());
        m_runtime = std::move(*rt);
        test_support::TestNodeOptions options;
        // The node is handed the address of the fixture's clock, so advancing m_clock moves time
        // for the node too. The clock therefore has to outlive the node.
        options.clock = &m_clock;
        auto pc = test_support::TestNode::create(*m_runtime, options);
        ASSERT_TRUE(pc.has_value()) << pc.error();
        m_pc = std::move(*pc);
        m_pc->node().start_accepting();
    }
    // Reverse order of creation: the peer and the node were both created on the runtime, so they
    // go before it does.
    void TearDown() override {
        m_peer.reset();
        m_pc.reset();
        m_runtime.reset();
    }

    Node& pc() { return m_pc->node(); }

    /// Everything each step can send.
    void full_state(const DeviceId& peer) {
        // Level 80 and charging are the two values set; the empty ones are left out of the
        // expected body, {"level": 80, "charging": true}.
        m_pc->catch_up()->set_own_status(protocol::PhoneStatus{80, true, std::nullopt, std::nullopt, std::nullopt,
                                                             std::nullopt, std::nullopt});
        protocol::Notification n;
        n.key = "k1";
        n.app = "mail";
        n.title = "Hello";
        ASSERT_TRUE(m_pc->notifications()->upsert(n).has_value());
        // Changes one member of the services and sets them back as a whole, so the node's other
        // services stay as they were.
        auto services = m_pc->records().services->get();
        services.shared = std::make_shared<Players>();
        m_pc->records().services->set(services);
        // Neither incoming nor missed is set here, and the desktop test expects both as false in
        // the body.
        telephony::CallReport call;
        call.id = "c1";
        call.state = "active";
        m_pc->calls().report(call);
        m_pc->records().toggles->set_desktop_choice(
            protocol::PhoneToggles{false, "ring", std::nullopt, 1, 2, true, true});
        (void)m_pc->records().wake->set(protocol::PcWakeInfo{{"00:11:22:33:44:55"}, {}});
        // Recorded five seconds before the peer connects, with one second already run.
        m_pc->records().tasks->record(std::nullopt, protocol::TaskNotify{"build", "Build", true, 1000, {}},
                                      m_clock.now());
        // The build task was recorded with 1000 ms already run, so after these 5 s the push must
        // give elapsed_ms as 1000 + 5000 = 6000.
        m_clock.advance(5s);
        // Recorded under another device's id. The phone's expected list has a single task.notify,
        // with the id "build", so this task must not be passed on to the peer.
        m_pc->records().tasks->record(DeviceId(DeviceId::Bytes{9}),
                                      protocol::TaskNotify{"elsewhere", "Other", true, 0, {}},
                                      m_clock.now());
        (void)pc().set_extra_capabilities({"deck.actions"}, protocol::PowerLevel::NotApplicable);
        (void)m_pc->records().deck->set_layout({deck::DeckLayoutPage{"p1", "Main", {}}});
        // This ASSERT, like the one above, leaves full_state alone and not the test calling it;
        // the failure is still recorded.
        ASSERT_TRUE(m_pc->catch_up()->store_update_hint(protocol::UpdateHint{"stable", "1.2.3"}));
        (void)peer;
    }

    /// Connects the peer after `full_state` and `change`; what it received until a marker sent after the push.
    std::vector<Message> connect(const Peer& peer, const Change& change = {}) {
        // The checks here are EXPECT, because a gtest ASSERT needs a function returning void and
        // this one returns the messages.
        test_support::ScriptedPhoneOptions options;
        options.caps = peer.caps;
        auto created = ScriptedPhone::create(*m_runtime, options);
        EXPECT_TRUE(created.has_value()) << created.error();
        m_peer = std::move(*created);
        if (peer.desktop) {
            m_peer->describe_as(desktop_info());
        }
        // Pairing comes before the state and the change, since a change may set toggles stored
        // under this peer's id.
        EXPECT_TRUE(m_peer->pair_with(*m_pc).has_value());
        full_state(m_peer->id());
        // Runs after full_state so that it can override it, for instance by clearing the own
        // status, and before the connection so that the push sees the result. An empty function
        // means no change.
        if (change) {
            change(*m_pc, m_peer->id(), m_clock);
        }
        auto connected = m_peer->connect(*m_pc);
        EXPECT_TRUE(connected.has_value()) << connected.error();
        // Without a live session there is nothing to send the marker through, so the test gets an
        // empty list and fails on its own comparison.
        auto live = pc().session(m_peer->id());
        EXPECT_NE(live, nullptr);
        if (!live) {
            return {};
        }
        // The push has queued all it sends; a marker behind it shows when everything arrived.
        auto marked = m_runtime->block_on(live->send(Message("test.marker")));
        EXPECT_TRUE(marked.has_value());
        // Looks at the last message alone, so it relies on nothing being sent behind the marker.
        EXPECT_TRUE(test_support::eventually(*m_runtime, [&] {
            const auto got = m_peer->received();
            return !got.empty() && got.back().t == "test.marker";
        }, limit));
        auto got = m_peer->take();
        // Removes the marker so that callers compare just the push. The check is needed because
        // pop_back on an empty vector is undefined.
        if (!got.empty()) {
            got.pop_back();
        }
        return got;
    }

    static std::vector<std::string> types(const std::vector<Message>& messages) {
        std::vector<std::string> out;
        for (const auto& m : messages) {
            out.push_back(m.t);
        }
        return out;
    }

    // Declared first and so destroyed last, after the node that holds its address.
    platform::runtime::VirtualClock m_clock;
    std::unique_ptr<platform::runtime::Runtime> m_runtime;
    std::unique_ptr<test_support::TestNode> m_pc;
    std::unique_ptr<ScriptedPhone> m_peer;
};

TEST_F(CatchUp, APhoneGetsEveryStepInOrderAsOneWayNotices) {
    const auto got = connect(phone_peer);
    EXPECT_EQ(types(got), (std::vector<std::string>{"event.battery", "notify.snapshot", "media.state",
                                                     "phone.toggles", "pc.wake_info", "task.notify", "deck.layout",
                                                     "deck.state", "event.update"}));
    // A request would carry an id and an answer would carry re; a pushed message must have
    // neither, so the peer owes no reply.
    for (const auto& message : got) {
        EXPECT_FALSE(message.id.has_value()) << message.t;
        EXPECT_FALSE(message.re.has_value()) << message.t;
    }
    // The comparison of types above does not stop the test on failure, so the size is asserted
    // before indexing up to 8.
    ASSERT_EQ(got.size(), 9U);
    EXPECT_EQ(body_of(got[0]), R"({"level": 80, "charging": true})");
    EXPECT_EQ(body_of(got[5]), R"({"id": "build", "title": "Build", "active": true, "elapsed_ms": 6000})");
    EXPECT_EQ(body_of(got[8]), R"({"channel": "stable", "version": "1.2.3"})");
}

// Compared with the phone, call.state appears after media.state, while task.notify and
// event.update are gone because desktop_peer does not declare them.
TEST_F(CatchUp, ADesktopGetsTheCallButNotWhatItDidNotDeclare) {
    const auto got = connect(desktop_peer);
    EXPECT_EQ(types(got), (std::vector<std::string>{"event.battery", "notify.snapshot", "media.state", "call.state",
                                                     "phone.toggles", "pc.wake_info", "deck.layout", "deck.state"}));
    ASSERT_EQ(got.size(), 8U);
    EXPECT_EQ(body_of(got[3]), R"({"id": "c1", "state": "active", "incoming": false, "missed": false})");
}

// Reports made one after another reach a connected computer in that order, so the last it hears is the call
// now; sent by a task each, they could arrive in any order and leave an older call showing there.
TEST_F(CatchUp, ACallsReportsReachTheDesktopInTheOrderTheyWereMade) {
    (void)connect(desktop_peer);
    auto live = pc().session(m_peer->id());
    ASSERT_NE(live, nullptr);
    constexpr int reports = 300;
    // Made back to back with no wait between them, so any reordering on the way has a chance to
    // show. The ids run from ring0 to ring299.
    for (int i = 0; i < reports; ++i) {
        telephony::CallReport call;
        call.id = "ring" + std::to_string(i);
        call.state = "ringing";
        call.incoming = true;
        m_pc->calls().report(call);
    }
    // Builds "id": "ring299" with its quotes, so the match is on the whole id.
    const std::string last = R"("id": "ring)" + std::to_string(reports - 1) + R"(")";
    ASSERT_TRUE(test_support::eventually(*m_runtime, [&] {
        const auto got = m_peer->received();
        return !got.empty() && got.back().t == "call.state" && body_of(got.back()).find(last) != std::string::npos;
    }, limit)) << "the last report was not the last state heard";
    int previous = -1;
    for (const auto& message : m_peer->take()) {
        // Other message types may arrive in between and say nothing about the order of calls.
        if (message.t != "call.state") continue;
        const auto body = body_of(message);
        // The id comes first in the body, so this finds ring17 and not the "ringing" of the state
        // behind it. It also relies on connect() having taken the pushed call c1, whose body
        // contains no "ring".
        const auto at = body.find("ring");
        ASSERT_NE(at, std::string::npos) << body;
        // Skips the four letters of "ring"; stoi then stops at the closing quote, so ring17 gives
        // 17.
        const int number = std::stoi(body.substr(at + 4));
        // Strictly greater: a repeated report fails as well as a late one, while a skipped number
        // is allowed.
        EXPECT_GT(number, previous) << "an older call came after a newer one";
        previous = number;
    }
}

// One row of the gate table. The name becomes part of the gtest name, so it may hold only letters,
// digits and underscores; types is the full expected list in order, not just the difference.
struct GateCase {
    std::string name;
    Peer peer;
    Change change;
    std::vector<std::string> types;
};

class Gates : public CatchUp, public testing::WithParamInterface<GateCase> {};

TEST_P(Gates, EachStepSendsOnlyWhenItsGateHolds) {
    EXPECT_EQ(types(connect(GetParam().peer, GetParam().change)), GetParam().types);
}

const std::vector<std::string> phone_all{"event.battery", "notify.snapshot", "media.state", "phone.toggles",
                                         "pc.wake_info", "task.notify", "deck.layout", "deck.state", "event.update"};

// Works on its own copy, so phone_all stays whole for the next row, and keeps the order of what
// remains. A name that is not in the list removes nothing.
std::vector<std::string> without(std::vector<std::string> list, std::initializer_list<std::string_view> gone) {
    for (const auto name : gone) {
        std::erase(list, std::string(name));
    }
    return list;
}

// Each row starts from full_state and alters one condition. The capability rows show that
// set_extra_capabilities replaces the earlier set: after {"pc.audio"} the deck.actions from
// full_state no longer counts, so deck.layout goes while deck.state stays; with an empty set both
// go.
const GateCase gate_cases[] = {
    {"NoOwnStatusNoBattery", phone_peer,
     [](test_support::TestNode& pc, const DeviceId&, auto&) { pc.catch_up()->set_own_status(std::nullopt); },
     without(phone_all, {"event.battery"})},
    {"PhoneWithoutNotifyShowNoSnapshot", Peer{false, {"toggles.show", "task.notify", "update.hint"}}, {},
     without(phone_all, {"notify.snapshot"})},
    {"CallsToggleOffNoCall", desktop_peer,
     [](test_support::TestNode& pc, const DeviceId& peer, auto&) { ASSERT_TRUE(pc.node().store().set_peer_toggle(peer, "calls", false)); },
     {"event.battery", "notify.snapshot", "media.state", "phone.toggles", "pc.wake_info", "deck.layout",
      "deck.state"}},
    {"DesktopWithoutCallShowNoCall", Peer{true, {}}, {},
     {"event.battery", "notify.snapshot", "media.state", "phone.toggles", "pc.wake_info", "deck.layout",
      "deck.state"}},
    {"RingingFor91SecondsNoCall", desktop_peer,
     [](test_support::TestNode& pc, const DeviceId&, platform::runtime::VirtualClock& clock) {
         // Reported after full_state's active c1, then left ringing for 91 s on the virtual clock.
         // The expected list has no call.state at all, so the stale c2 is not sent and c1 does not
         // come back in its place.
         telephony::CallReport call;
         call.id = "c2";
         call.state = "ringing";
         pc.calls().report(call);
         clock.advance(91s);
     },
     {"event.battery", "notify.snapshot", "media.state", "phone.toggles", "pc.wake_info", "deck.layout",
      "deck.state"}},
    {"TogglesOffNoPhoneToggles", phone_peer,
     [](test_support::TestNode& pc, const DeviceId& peer, auto&) { ASSERT_TRUE(pc.node().store().set_peer_toggle(peer, "toggles", false)); },
     without(phone_all, {"phone.toggles"})},
    {"EndedTaskIsForgotten", phone_peer,
     [](test_support::TestNode& pc, const DeviceId&, auto&) {
         // Same id and same empty device as the running task, now with active false, so it ends
         // that task instead of adding a second one.
         pc.records().tasks->record(std::nullopt, protocol::TaskNotify{"build", "Build", false, 0, 0},
                                   pc.node().clock().now());
     },
     without(phone_all, {"task.notify"})},
    {"TaskNotifyNotDeclared", Peer{false, {"notify.show", "toggles.show", "update.hint"}}, {},
     without(phone_all, {"task.notify"})},
    {"PcAudioWithoutDeckActions", phone_peer,
     [](test_support::TestNode& pc, const DeviceId&, auto&) {
         (void)pc.node().set_extra_capabilities({"pc.audio"}, protocol::PowerLevel::NotApplicable);
     },
     without(phone_all, {"deck.layout"})},
    {"NeitherDeckNorAudio", phone_peer,
     [](test_support::TestNode& pc, const DeviceId&, auto&) { (void)pc.node().set_extra_capabilities({}, protocol::PowerLevel::NotApplicable); },
     without(phone_all, {"deck.layout", "deck.state"})},
    {"UpdateHintNotDeclared", Peer{false, {"notify.show", "toggles.show", "task.notify"}}, {},
     without(phone_all, {"event.update"})},
    {"TwoChannelsTwoHints", phone_peer,
     [](test_support::TestNode& pc, const DeviceId&, auto&) {
         // A hint for another channel stands beside the stable one from full_state, hence two
         // event.update messages at the end.
         ASSERT_TRUE(pc.catch_up()->store_update_hint(protocol::UpdateHint{"nightly", "2.0.0-n1"}));
         // Refused by the protocol's check: not stored, not sent.
         ASSERT_FALSE(pc.catch_up()->store_update_hint(protocol::UpdateHint{"beta", "3"}));
     },
     {"event.battery", "notify.snapshot", "media.state", "phone.toggles", "pc.wake_info", "task.notify",
      "deck.layout", "deck.state", "event.update", "event.update"}},
};
INSTANTIATE_TEST_SUITE_P(Cases, Gates, testing::ValuesIn(gate_cases),
                         [](const auto& info) { return info.param.name; });

// Switching the feature off for this peer does not drop the step: the snapshot still comes second,
// but without the stored k1. A phone that does not declare notify.show gets no snapshot at all.
TEST_F(CatchUp, NotificationsStoredOffGiveAnEmptySnapshot) {
    const auto got = connect(phone_peer, [](test_support::TestNode& pc, const DeviceId& peer, auto&) {
        ASSERT_TRUE(pc.node().store().set_peer_toggle(peer, "notifications", false));
    });
    ASSERT_GE(got.size(), 2U);
    EXPECT_EQ(got[1].t, "notify.snapshot");
    EXPECT_EQ(body_of(got[1]), R"({"items": []})");
}

}  // namespace
}  // namespace vellumtide::core::node

namespace vellumtide::core::node {
namespace {

TEST_F(CatchUp, APhonesToggleReportIsKeptAndPublishedUntilTheFeatureGoesOff) {
    (void)connect(phone_peer);
    // Subscribed before the report is sent; otherwise the event could be published before anyone
    // listens.
    auto events = pc().subscribe();
    protocol::PhoneToggles state{true, "vibrate", false, 7, 80, true, false};
    Message report{"phone.toggles"};
    report.b = protocol::messages::encode_body(state);
    ASSERT_TRUE(m_peer->send(report).has_value());
    // The report crosses the connection and is handled on the runtime, so the stored state is
    // waited for and not read once.
    ASSERT_TRUE(test_support::eventually(
        *m_runtime, [&] { return m_pc->records().toggles->get(m_peer->id()) == state; }, limit));
    // The predicate passes over other events that the subscription may deliver first.
    const auto published = test_support::next_event(
        *m_runtime, events, [](const NodeEvent& e) { return std::holds_alternative<event::PhoneToggles>(e); }, limit);
    ASSERT_TRUE(published.has_value());
    EXPECT_EQ(std::get<event::PhoneToggles>(*published).state, state);

    auto switched = m_runtime->block_on(
        requests::set_feature_toggle(m_pc->handle(), m_pc->records(), m_peer->id(), "toggles", false));
    ASSERT_TRUE(switched.has_value()) << switched.error().message();
    // Read once without waiting, so the stored report must already be gone when set_feature_toggle
    // completes.
    EXPECT_FALSE(m_pc->records().toggles->get(m_peer->id()).has_value());
}

}  // namespace
}  // namespace vellumtide::core::node
