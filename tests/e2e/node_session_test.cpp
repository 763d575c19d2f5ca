#include "vellumtide/test_support/test_node.hpp"

#include "vellumtide/core/session/session.hpp"
#include "vellumtide/core/store/send_queue.hpp"
#include "vellumtide/protocol/cbor.hpp"
#include "vellumtide/runtime/first_of.hpp"
#include "vellumtide/runtime/notify.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace vellumtide::test_support {
namespace {

namespace node = core::node;
namespace runtime = platform::runtime;
using namespace std::chrono_literals;

constexpr auto limit = 20s;

bool connected_link(const node::NodeEvent& event) {
    const auto* link = std::get_if<node::event::PeerLink>(&event);
    return link && std::holds_alternative<node::LinkConnected>(link->state);
}

/// Records the PC actions it performs; called from the blocking pool.
class RecordingPcActions final : public core::session::PcActions {
public:
    std::expected<void, std::string> ring() override { return record("ring"); }
    std::expected<void, std::string> stop_ring() override { return record("stop_ring"); }
    std::vector<std::string> calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    std::expected<void, std::string> record(std::string call) {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
        return {};
    }
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

/// A PC node given `actions` (none: the node's refusing default) and a phone node, paired, not started.
class PcWithPhone : public testing::Test {
protected:
    void SetUp() override {
        auto rt = runtime::Runtime::start();
        ASSERT_TRUE(rt.has_value());
        m_runtime = std::move(*rt);
    }
    void TearDown() override {
        m_nodes.reset();
        m_runtime.reset();
    }

    void make_nodes(std::shared_ptr<core::session::PcActions> actions) {
        TestNodeOptions pc;
        pc.pc_actions = std::move(actions);
        auto nodes = paired_pc_and_phone(*m_runtime, pc, {});
        ASSERT_TRUE(nodes.has_value()) << nodes.error();
        m_nodes = std::move(*nodes);
        m_events.emplace(pc_node().subscribe());
    }
    /// Starts both; returns the phone's side of the session once the PC reports the phone connected.
    std::shared_ptr<core::session::Session> connect() {
        m_nodes->phone->node().start_accepting();
        pc_node().start();
        EXPECT_TRUE(next_event(*m_runtime, *m_events, connected_link, limit).has_value());
        std::shared_ptr<core::session::Session> phone_side;
        EXPECT_TRUE(eventually(*m_runtime, [&] {
            phone_side = m_nodes->phone->node().session(m_nodes->pc->id());
            return phone_side != nullptr;
        }, limit));
        return phone_side;
    }
    node::Node& pc_node() { return m_nodes->pc->node(); }

    std::unique_ptr<runtime::Runtime> m_runtime;
    std::optional<PcAndPhone> m_nodes;
    std::optional<node::EventReceiver> m_events;
};

// --- ringing the PC -------------------------------------------------------------------------------

struct RingCase {
    std::string name;
    bool recording = false;  // else the node keeps its refusing default
    bool on = true;
    /// The refusal's text; none: "ok".
    std::optional<std::string> refusal;
    std::vector<std::string> calls;
    friend void PrintTo(const RingCase& c, std::ostream* os) { *os << c.name; }
};

class Ringing : public PcWithPhone, public testing::WithParamInterface<RingCase> {};

TEST_P(Ringing, ThePhoneLearnsWhetherThePcRings) {
    const auto& c = GetParam();
    auto actions = std::make_shared<RecordingPcActions>();
    make_nodes(c.recording ? actions : nullptr);
    auto phone_side = connect();
    ASSERT_NE(phone_side, nullptr);

    protocol::Message ring{std::string("device.ring")};
    protocol::cbor::Writer body;
    body.map(1).key("on").boolean(c.on);
    ring.b = body.take();
    auto reply = m_runtime->block_on(phone_side->request(std::move(ring), limit));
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
    EXPECT_EQ(actions->calls(), c.calls);
}

const RingCase ring_cases[] = {
    {"WithoutPcActionsTheRingIsRefused", false, true, "this device can't ring", {}},
    {"WithoutPcActionsStoppingIsRefused", false, false, "this device can't ring", {}},
    {"GivenPcActionsRing", true, true, std::nullopt, {"ring"}},
    {"GivenPcActionsStopRinging", true, false, std::nullopt, {"stop_ring"}},
};
INSTANTIATE_TEST_SUITE_P(PcActions, Ringing, testing::ValuesIn(ring_cases),
                         [](const auto& info) { return info.param.name; });

// --- the send queue's wake-up ---------------------------------------------------------------------

/// Whether `listener` is woken within the limit.
bool woken(runtime::Runtime& rt, runtime::NotifyListener& listener) {
    auto waited = rt.block_on(runtime::with_timeout(runtime::steady_clock(), limit, listener.wait()));
    return waited && *waited;
}

TEST_F(PcWithPhone, SessionsComingAndGoingWakeTheSendQueue) {
    make_nodes(nullptr);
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

    auto admitted = pc_node().send_queue_wake().listen();
    ASSERT_NE(connect(), nullptr);
    EXPECT_TRUE(woken(*m_runtime, admitted));
    EXPECT_EQ(store.queued_send(send_id).value()->next_retry_ms, now_ms + 3'600'000);

    auto ended = pc_node().send_queue_wake().listen();
    m_nodes->phone->stop();
    EXPECT_TRUE(woken(*m_runtime, ended));
    // The phone is gone: its waiting sends are due as soon as it is back.
    EXPECT_EQ(store.queued_send(send_id).value()->next_retry_ms, 0);
}

}  // namespace
}  // namespace vellumtide::test_support
