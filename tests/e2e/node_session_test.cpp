/*
 * Runs a PC node and a paired phone node on one shared runtime and checks what the PC does with
 * the phone's requests and with the session's start and end. The fixture expects make_nodes()
 * first, which builds the pair and subscribes to the PC's events, and then connect(), which starts
 * both and hands back the phone's side of the session. Tests send messages through that side,
 * compare the answer, and read the PC's store, clipboard, notifications or recorded actions
 * directly. Work that finishes on the nodes' own time is awaited through events, listeners or
 * polling.
 */
#include "vellumtide/test_support/test_node.hpp"

#include "vellumtide/core/clipboard/service.hpp"
#include "vellumtide/core/requests/history.hpp"
#include "vellumtide/core/requests/queries.hpp"
#include "vellumtide/core/notifications/notification_service.hpp"
#include "vellumtide/core/session/action_parts.hpp"
#include "vellumtide/core/session/clipboard_writer.hpp"
#include "vellumtide/core/session/features.hpp"
#include "vellumtide/core/session/ringer.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/core/store/send_queue.hpp"
#include "vellumtide/protocol/cbor.hpp"
#include "vellumtide/protocol/messages/wake.hpp"
#include "vellumtide/runtime/first_of.hpp"
#include "vellumtide/runtime/notify.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace vellumtide::test_support {
namespace {

namespace node = core::node;
namespace runtime = platform::runtime;
using namespace std::chrono_literals;

// The most a single wait may take, not a delay: a wait that succeeds returns early, and a test
// with several waits can spend this much on each.
constexpr auto limit = 20s;

// Other event types make get_if return null, and other link states fail the second check, so a
// wait using this predicate passes over both.
bool connected_link(const node::NodeEvent& event) {
    const auto* link = std::get_if<node::event::PeerLink>(&event);
    return link && std::holds_alternative<node::LinkConnected>(link->state);
}

/// Records the PC actions it performs; called from the blocking pool.
class RecordingPcActions final : public core::session::Ringer, public core::session::ClipboardWriter {
public:
    std::expected<void, std::string> ring() override { return record("ring"); }
    std::expected<void, std::string> stop_ring() override { return record("stop_ring"); }
    // The two unnamed optionals are dropped; the log holds the text alone, so "first copy" is kept
    // as "clipboard first copy".
    std::expected<void, std::string> write_clipboard_text(std::string text, std::optional<std::string>,
                                                          std::optional<std::string>) override {
        return record("clipboard " + text);
    }
    // Returns a copy made under the lock, so a test can read it while a pool thread is still
    // recording.
    std::vector<std::string> calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    // Reports success for whatever it records, so an action given to the node is answered "ok" and
    // any refusal in a test comes from somewhere else.
    std::expected<void, std::string> record(std::string call) {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
        return {};
    }
    // Mutable so that the const calls() can lock it.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

/// A PC node given `actions` (none: the node's refusing default) and a phone node, paired, not started.
class PcWithPhone : public testing::Test {
protected:
    void SetUp() override {
        auto rt = runtime::Runtime::start();
        // A fatal failure here keeps the test body from running, but TearDown still runs, with
        // both members empty.
        ASSERT_TRUE(rt.has_value());
        m_runtime = std::move(*rt);
    }
    // The nodes were built on the runtime, so they go first.
    void TearDown() override {
        m_nodes.reset();
        m_runtime.reset();
    }

    void make_nodes(std::shared_ptr<RecordingPcActions> actions) {
        TestNodeOptions pc;
        pc.action_parts = core::session::parts_of<core::session::Ringer, core::session::ClipboardWriter>(actions);
        auto nodes = paired_pc_and_phone(*m_runtime, pc, {});
        ASSERT_TRUE(nodes.has_value()) << nodes.error();
        m_nodes = std::move(*nodes);
        // Subscribed before either node starts, so the connected event that connect() waits for
        // can't slip by.
        m_events.emplace(pc_node().subscribe());
    }
    /// Starts both; returns the phone's side of the session once the PC reports the phone connected.
    std::shared_ptr<core::session::Session> connect() {
        // The phone is told to accept before the PC starts, so it is ready when the PC comes up.
        m_nodes->phone->node().start_accepting();
        pc_node().start();
        // The PC's event speaks for the PC alone. The phone may list its session a little later,
        // hence the polling below, whose last lookup is what gets returned. These checks don't
        // stop the test, so a timeout can yield null and callers must test for it.
        EXPECT_TRUE(next_event(*m_runtime, *m_events, connected_link, limit).has_value());
        std::shared_ptr<core::session::Session> phone_side;
        EXPECT_TRUE(eventually(*m_runtime, [&] {
            phone_side = m_nodes->phone->node().session(m_nodes->pc->id());
            return phone_side != nullptr;
        }, limit));
        return phone_side;
    }
    // Valid only after make_nodes(), since m_nodes is empty until then.
    node::Node& pc_node() { return m_nodes->pc->node(); }

    // Declared first so that it is destroyed last, after the members that depend on it.
    std::unique_ptr<runtime::Runtime> m_runtime;
    std::optional<PcAndPhone> m_nodes;
    std::optional<node::EventReceiver> m_events;
};

// --- ringing the PC -------------------------------------------------------------------------------

struct RingCase {
    std::string name;
    bool recording = false;  // else the node keeps its refusing default
    // Sent as the request's "on" field: true asks for ringing, false for it to stop.
    bool on = true;
    /// The refusal's text; none: "ok".
    std::optional<std::string> refusal;
    // The recorder's whole log, in order; empty when the node refuses.
    std::vector<std::string> calls;
    friend void PrintTo(const RingCase& c, std::ostream* os) { *os << c.name; }
};

class Ringing : public PcWithPhone, public testing::WithParamInterface<RingCase> {};

TEST_P(Ringing, ThePhoneLearnsWhetherThePcRings) {
    const auto& c = GetParam();
    auto actions = std::make_shared<RecordingPcActions>();
    // The recorder exists in every case so its log can be read at the end; when the node isn't
    // given it, that log has to stay empty.
    make_nodes(c.recording ? actions : nullptr);
    auto phone_side = connect();
    ASSERT_NE(phone_side, nullptr);

    protocol::Message ring{std::string("device.ring")};
    protocol::cbor::Writer body;
    body.map(1).key("on").boolean(c.on);
    ring.b = body.take();
    auto reply = m_runtime->block_on(phone_side->request(std::move(ring), limit));
    // This covers the exchange alone: a refusal still arrives as a reply, with type "error".
    ASSERT_TRUE(reply.has_value()) << reply.error().message();
    if (c.refusal) {
        ASSERT_EQ(reply->t, "error");
        auto error = protocol::ErrorBody::decode(*reply->b);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->code.text(), "INTERNAL");
        EXPECT_EQ(error->msg, *c.refusal);
    } else {
        EXPECT_EQ(reply->t, "ok");
    }
    // Read without waiting, so the test counts on the action having run before its reply is sent.
    EXPECT_EQ(actions->calls(), c.calls);
}

const RingCase ring_cases[] = {
    {"WithoutPcActionsTheRingIsRefused", false, true, "this device can't ring", {}},
    {"WithoutPcActionsStoppingIsRefused", false, false, "this device can't ring", {}},
    {"GivenPcActionsRing", true, true, std::nullopt, {"ring"}},
    {"GivenPcActionsStopRinging", true, false, std::nullopt, {"stop_ring"}},
};
// The case name becomes the last part of the test's name, so names must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(PcActions, Ringing, testing::ValuesIn(ring_cases),
                         [](const auto& info) { return info.param.name; });

// --- the send queue's wake-up ---------------------------------------------------------------------

/// Whether `listener` is woken within the limit.
bool woken(runtime::Runtime& rt, runtime::NotifyListener& listener) {
    // Both layers must hold: the wait has to give a result, and that result has to be true.
    auto waited = rt.block_on(runtime::with_timeout(runtime::steady_clock(), limit, listener.wait()));
    return waited && *waited;
}

TEST_F(PcWithPhone, SessionsComingAndGoingWakeTheSendQueue) {
    make_nodes(nullptr);
    // A copy, so it can still be used after the phone is stopped below.
    const auto phone = m_nodes->phone->id();
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const std::string send_id = "aaaaaaaaaaaaaaaaaaaaaaa1";
    auto& store = pc_node().store();
    ASSERT_TRUE(store.enqueue_send(send_id, phone, core::store::LinkPayload{"https://example.org", {}}, std::nullopt,
                                   now_ms));
    // A failed attempt earlier: the send waits for its retry time an hour from now.
    ASSERT_TRUE(store.schedule_send_retry(send_id, 1, now_ms + 3'600'000, std::string("device is offline")));

    // Taken before connecting, so a wake-up that comes during connect() is still seen.
    auto admitted = pc_node().send_queue_wake().listen();
    ASSERT_NE(connect(), nullptr);
    EXPECT_TRUE(woken(*m_runtime, admitted));
    // The new session wakes the queue but leaves the stored retry time alone.
    EXPECT_EQ(store.queued_send(send_id).value()->next_retry_ms, now_ms + 3'600'000);

    // A fresh listener, again taken before the event it waits for, so the earlier wake-up can't
    // satisfy this wait.
    auto ended = pc_node().send_queue_wake().listen();
    m_nodes->phone->stop();
    EXPECT_TRUE(woken(*m_runtime, ended));
    // The phone is gone: its waiting sends are due as soon as it is back.
    EXPECT_EQ(store.queued_send(send_id).value()->next_retry_ms, 0);
}


// --- the phone's requests reach the PC node's blocks ----------------------------------------------------

struct RequestCase {
    std::string name;
    std::string type;
    // A function, so the body is encoded when the test runs and not when the case is listed.
    std::function<std::vector<std::uint8_t>()> body;
    /// "t" or "error CODE: msg", then any text values of the answer's map.
    std::string answer;
    friend void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }
};

// Flattens a reply into one line so a test can compare it whole. An "ok" with the map {"a": "b"}
// becomes "ok a=b", and an error body that can't be decoded becomes "error ?".
std::string answer_text(const protocol::Message& reply) {
    if (reply.t == "error") {
        auto error = protocol::ErrorBody::decode(*reply.b);
        return error ? "error " + std::string(error->code.text()) + ": " + error->msg.value_or("") : "error ?";
    }
    std::string out = reply.t;
    // A reply without a body is its type alone, such as "ok".
    if (!reply.b) return out;
    protocol::cbor::Reader reader(*reply.b);
    auto map = reader.enter_map();
    // A body that isn't a map skips the loop. Inside, the first value that isn't text ends the
    // reading, so entries after it are left out.
    while (map) {
        auto more = reader.has_next(*map);
        if (!more || !*more) break;
        auto key = reader.read_key();
        auto value = reader.read_text();
        if (!key || !value) break;
        out += " " + std::string(*key) + "=" + *value;
    }
    return out;
}

class PhoneRequests : public PcWithPhone, public testing::WithParamInterface<RequestCase> {};

// The PC's default PC actions refuse honestly, and the answers say so.
TEST_P(PhoneRequests, AreAnsweredByThePcNode) {
    const auto& c = GetParam();
    make_nodes(nullptr);
    auto phone_side = connect();
    ASSERT_NE(phone_side, nullptr);
    protocol::Message request{c.type};
    request.b = c.body();
    auto reply = m_runtime->block_on(phone_side->request(std::move(request), limit));
    ASSERT_TRUE(reply.has_value()) << reply.error().message();
    EXPECT_EQ(answer_text(*reply), c.answer);
}

// The map's length is written ahead of its entries, so it is taken from the same list; entries
// keep the order given.
std::vector<std::uint8_t> text_body(std::vector<std::pair<std::string, std::string>> entries) {
    protocol::cbor::Writer w;
    w.map(entries.size());
    for (const auto& [key, value] : entries) w.key(key).text(value);
    return w.take();
}

// 0xA0 is CBOR's empty map, so those three requests are refused without carrying any field.
INSTANTIATE_TEST_SUITE_P(Sessions, PhoneRequests, testing::ValuesIn(std::vector<RequestCase>{
    {"ClipboardText", "clip.set", [] { return text_body({{"text", "hello"}}); },
     "error INTERNAL: can't write the clipboard"},
    {"ContactsList", "contacts.list", [] { return std::vector<std::uint8_t>{0xA0}; },
     "error UNSUPPORTED: this device has no contacts"},
    {"SmsSend", "sms.send", [] { return std::vector<std::uint8_t>{0xA0}; },
     "error UNSUPPORTED: this device doesn't send texts"},
    {"MicStart", "mic.start", [] { return std::vector<std::uint8_t>{0xA0}; },
     "error UNSUPPORTED: this device doesn't stream its microphone"},
}), [](const auto& info) { return info.param.name; });

// A text the phone put on the PC clipboard is the node's last received one; a refused text changes nothing.
TEST_F(PcWithPhone, ClipboardTextFromThePhoneIsRememberedAsTheLastReceived) {
    auto actions = std::make_shared<RecordingPcActions>();
    make_nodes(actions);
    auto phone_side = connect();
    ASSERT_NE(phone_side, nullptr);
    EXPECT_EQ(m_nodes->pc->clipboard()->last_received(), std::nullopt);
    // Gives the answer or the request's own failure as one string, so a lost session shows up in
    // the comparison too.
    const auto set_clip = [&](std::string text) {
        protocol::Message request{std::string("clip.set")};
        request.b = text_body({{"text", std::move(text)}});
        auto reply = m_runtime->block_on(phone_side->request(std::move(request), limit));
        return reply ? answer_text(*reply) : reply.error().message();
    };

    EXPECT_EQ(set_clip("first copy"), "ok");
    EXPECT_EQ(set_clip("second copy"), "ok");
    // The later text replaces the earlier one, and plain words carry no kind.
    const core::requests::ReceivedClipboard expected{m_nodes->phone->id(), "second copy", std::nullopt};
    EXPECT_EQ(m_nodes->pc->clipboard()->last_received(), expected);

    // A text the classifier knows carries its kind; the remembered text is the phone's, untouched.
    const std::pair<std::string, std::optional<std::string>> kinds[] = {
        {" www.example.org/a ", "web_link"},
        {"+44 20 7946 0958", "phone_number"},
        {"Your verification code is 482913", std::nullopt},
        {"12 Main Street", "street_address"},
    };
    for (const auto& [text, kind] : kinds) {
        EXPECT_EQ(set_clip(text), "ok");
        EXPECT_EQ(m_nodes->pc->clipboard()->last_received(),
                  (core::requests::ReceivedClipboard{m_nodes->phone->id(), text, kind}))
            << text;
    }
    const auto last = m_nodes->pc->clipboard()->last_received();

    // Switched off in the PC's store while the session is up; the next request must already be
    // refused, without reconnecting.
    ASSERT_TRUE(pc_node().store().set_peer_toggle(m_nodes->phone->id(), "clipboard", false).has_value());
    EXPECT_EQ(set_clip("refused"), "error DENIED: the clipboard is off for this device");
    EXPECT_EQ(m_nodes->pc->clipboard()->last_received(), last);
    // Two plain copies and four classified ones make six; the refused text never reached the
    // writer.
    EXPECT_EQ(actions->calls().size(), 6U);
    EXPECT_EQ(actions->calls().front(), "clipboard first copy");
}

// The PC wakes a PC paired with it when a phone asks, and refuses a hardware address no paired PC gave.
TEST_F(PcWithPhone, WakeRelayTakesOnlyAPairedPcsAddress) {
    make_nodes(nullptr);
    // Locally administered addresses: whatever hears the packet, no real machine owns them.
    ASSERT_TRUE(pc_node()
                    .store()
                    .set_wake_info(m_nodes->phone->id(), protocol::PcWakeInfo{{"02:00:5E:10:00:01"}, {}})
                    .has_value());
    auto phone_side = connect();
    ASSERT_NE(phone_side, nullptr);
    // The address travels as an array of six numbers, not as text or a byte string: the first one
    // below is [2, 0, 94, 16, 0, 1].
    const auto relay = [&](std::array<std::uint8_t, 6> mac) {
        protocol::Message request{std::string("wake.relay")};
        protocol::cbor::Writer w;
        w.map(1).key("mac").array(6);
        for (const auto byte : mac) w.uint(byte);
        request.b = w.take();
        auto reply = m_runtime->block_on(phone_side->request(std::move(request), limit));
        return reply ? answer_text(*reply) : reply.error().message();
    };
    // The same six bytes as the stored text 02:00:5E:10:00:01. The next address differs in its
    // last byte alone, so a match on part of the address would show.
    EXPECT_EQ(relay({0x02, 0x00, 0x5e, 0x10, 0x00, 0x01}), "ok");
    EXPECT_EQ(relay({0x02, 0x00, 0x5e, 0x10, 0x00, 0x02}), "error DENIED: not a paired PC's wake address");
}

TEST_F(PcWithPhone, CaptureRequestIsCancelledWithThePcsReason) {
    make_nodes(nullptr);
    auto phone_side = connect();
    ASSERT_NE(phone_side, nullptr);
    // Subscribed before sending, so a quick cancellation isn't missed.
    auto phone_events = m_nodes->phone->node().subscribe();
    protocol::Message request{std::string("camera.capture.request")};
    request.b = text_body({{"request_id", "r1"}, {"mode", "photo"}});
    // The answer is a new message, not a reply: the phone's node sees it as a message of its own dispatcher.
    auto sent = m_runtime->block_on(phone_side->send(std::move(request)));
    ASSERT_TRUE(sent.has_value());
    // Matching on the request's id ties the cancellation to this request and passes over unrelated
    // events.
    auto cancelled = next_event(*m_runtime, phone_events, [](const node::NodeEvent& event) {
        const auto* c = std::get_if<node::event::CameraCaptureCancelled>(&event);
        return c && c->request_id == "r1";
    }, limit);
    ASSERT_TRUE(cancelled.has_value());
    // std::get can't throw here, because the predicate let through just this event type.
    EXPECT_EQ(std::get<node::event::CameraCaptureCancelled>(*cancelled).reason,
              "camera capture not supported on this device");
}

// A phone's notification icons are kept only while its session lives.
TEST_F(PcWithPhone, NotificationIconsAreDroppedWhenTheSessionEnds) {
    make_nodes(nullptr);
    auto phone_side = connect();
    ASSERT_NE(phone_side, nullptr);
    protocol::Message posted{std::string("notify.posted")};
    protocol::cbor::Writer w;
    // The six announced entries are key, app, app_name, title, when and icon, written over two
    // statements; adding a field means raising the count.
    w.map(6).key("key").text("k1").key("app").text("app.chat").key("app_name").text("Chat");
    w.key("title").text("Hi").key("when").uint(1).key("icon").bytes(std::vector<std::uint8_t>(100, 1));
    posted.b = w.take();
    ASSERT_TRUE(m_runtime->block_on(phone_side->send(std::move(posted))).has_value());
    // A successful send doesn't mean the PC has handled the message, so the count is polled.
    // Seeing 1 first also matters for the last check, which would otherwise pass with no icon ever
    // stored.
    EXPECT_TRUE(eventually(*m_runtime, [&] { return m_nodes->pc->notifications()->phone_icon_count() == 1; }, limit));

    m_nodes->phone->stop();
    EXPECT_TRUE(eventually(*m_runtime, [&] { return m_nodes->pc->notifications()->phone_icon_count() == 0; }, limit));
}

}  // namespace
}  // namespace vellumtide::test_support
