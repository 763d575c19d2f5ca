#include "vellumtide/core/node/node.hpp"

#include "vellumtide/protocol/messages/encode.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace vellumtide::core::node {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test_support::next_event;
using test_support::Role;
using test_support::TestNode;
using test_support::TestNodeOptions;

constexpr auto limit = 20s;

template <typename Kind>
bool is(const NodeEvent& event) {
    return std::holds_alternative<Kind>(event);
}

bool is_connected(const NodeEvent& event) {
    const auto* link = std::get_if<event::PeerLink>(&event);
    return link && std::holds_alternative<LinkConnected>(link->state);
}

/// A PC and a phone on loopback, paired with each other; the phone dials once the test connects them.
class PairedNodes : public testing::Test {
protected:
    void SetUp() override {
        auto rt = platform::runtime::Runtime::start();
        ASSERT_TRUE(rt.has_value());
        m_runtime = std::move(*rt);
    }
    void TearDown() override {
        m_pc.reset();
        m_phone.reset();
        m_runtime.reset();
    }

    void create(platform::p2p::TransportConfig phone_transport = {}) {
        TestNodeOptions pc_options;
        pc_options.role = Role::Pc;
        auto pc = TestNode::create(*m_runtime, pc_options);
        ASSERT_TRUE(pc.has_value()) << pc.error();
        m_pc = std::move(*pc);
        TestNodeOptions phone_options;
        phone_options.role = Role::Phone;
        phone_options.transport = phone_transport;
        auto phone = TestNode::create(*m_runtime, phone_options);
        ASSERT_TRUE(phone.has_value()) << phone.error();
        m_phone = std::move(*phone);
        ASSERT_TRUE(test_support::pair(*m_pc, *m_phone).has_value());
    }

    /// Connects the phone to the PC and answers the PC's session of it, once both sides hold theirs.
    std::shared_ptr<session::Session> connect(EventReceiver& pc_events) {
        m_pc->node().start_accepting();
        m_phone->node().start();
        if (!next_event(*m_runtime, pc_events, is_connected, limit)) {
            return nullptr;
        }
        // The phone admits its side on its own schedule; tests use both sessions at once.
        if (!test_support::eventually(*m_runtime, [&] { return m_phone->node().session(m_pc->id()) != nullptr; },
                                      limit)) {
            return nullptr;
        }
        return m_pc->node().session(m_phone->id());
    }

    std::unique_ptr<platform::runtime::Runtime> m_runtime;
    std::unique_ptr<TestNode> m_pc;
    std::unique_ptr<TestNode> m_phone;
};

TEST_F(PairedNodes, AdmissionPublishesTheReportBeforeTheLink) {
    create();
    auto events = m_pc->node().subscribe();
    m_pc->node().start_accepting();
    m_phone->node().start();

    auto power = next_event(*m_runtime, events, is<event::PeerPower>, limit);
    ASSERT_TRUE(power.has_value());
    auto next = next_event(
        *m_runtime, events, [](const NodeEvent& e) { return is<event::PeerCapabilities>(e) || is<event::PeerLink>(e); },
        limit);
    ASSERT_TRUE(next.has_value());
    ASSERT_TRUE(is<event::PeerCapabilities>(*next)) << int(tag_of(*next));
    const auto& report = std::get<event::PeerCapabilities>(*next);
    EXPECT_EQ(report.peer, m_phone->id());
    EXPECT_FALSE(report.features.empty());
    EXPECT_EQ(m_pc->node().capability_report(m_phone->id()), report.features);
    EXPECT_TRUE(next_event(*m_runtime, events, is_connected, limit).has_value());
}

TEST_F(PairedNodes, ReconnectOffClosesTheSessionWithItsReason) {
    create();
    auto events = m_pc->node().subscribe();
    auto live = connect(events);
    ASSERT_NE(live, nullptr);
    auto phone_session = m_phone->node().session(m_pc->id());
    ASSERT_NE(phone_session, nullptr);

    ASSERT_TRUE(m_pc->node().set_reconnect(m_phone->id(), false).has_value());
    EXPECT_FALSE(live->is_live());
    EXPECT_EQ(m_pc->node().session(m_phone->id()), nullptr);
    const auto change = next_event(*m_runtime, events, is<event::PeerReconnect>, limit);
    ASSERT_TRUE(change.has_value());
    EXPECT_EQ(std::get<event::PeerReconnect>(*change), (event::PeerReconnect{false, m_phone->id()}));
    ASSERT_TRUE(test_support::eventually(*m_runtime, [&] { return phone_session->link().close_reason().has_value(); },
                                         limit));
    EXPECT_EQ(*phone_session->link().close_reason(), "closed by peer: 0 reconnect off");
}

TEST_F(PairedNodes, LocalRouteShowsTheSessionOnTheUsbPath) {
    create();
    auto events = m_pc->node().subscribe();
    auto live = connect(events);
    ASSERT_NE(live, nullptr);

    m_pc->node().usb_route_changed(m_phone->id(), "Test Phone", m_phone->address(), {}, false);
    const auto state = m_pc->node().link_state(m_phone->id());
    ASSERT_TRUE(std::holds_alternative<LinkConnected>(state));
    EXPECT_EQ(std::get<LinkConnected>(state).path, PathKind::Usb);
    const auto published = next_event(
        *m_runtime, events,
        [](const NodeEvent& e) {
            return is_connected(e) && std::get<LinkConnected>(std::get<event::PeerLink>(e).state).path == PathKind::Usb;
        },
        limit);
    EXPECT_TRUE(published.has_value());
    EXPECT_THAT(m_pc->node().reach_list(m_phone->id()),
                testing::ElementsAre(identity::PathKind::Lan, identity::PathKind::Usb));
}

TEST_F(PairedNodes, PhoneReportsReachTheDesktop) {
    create();
    auto events = m_pc->node().subscribe();
    ASSERT_NE(connect(events), nullptr);
    auto phone_session = m_phone->node().session(m_pc->id());
    ASSERT_NE(phone_session, nullptr);

    auto renamed = test_support::device_of(Role::Phone);
    renamed.name = "Renamed Phone";
    protocol::Message device("event.device");
    device.b = renamed.to_cbor();
    protocol::Message hint("event.update");
    hint.b = protocol::messages::encode_body(protocol::UpdateHint{"stable", "2.0.1"});
    ASSERT_TRUE(m_runtime->block_on(phone_session->send(device)).has_value());
    ASSERT_TRUE(m_runtime->block_on(phone_session->send(hint)).has_value());

    // The admission's own report of the stored name may still be on its way; the phone's report follows it.
    const auto info = next_event(
        *m_runtime, events,
        [](const NodeEvent& e) {
            return is<event::PeerInfo>(e) && std::get<event::PeerInfo>(e).device.name == "Renamed Phone";
        },
        limit);
    ASSERT_TRUE(info.has_value());
    const auto update = next_event(*m_runtime, events, is<event::UpdateHint>, limit);
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(std::get<event::UpdateHint>(*update), (event::UpdateHint{"stable", "2.0.1", m_phone->id()}));
}

struct DatagramCase {
    std::string name;
    bool phone_accepts;
    std::optional<std::string> error;
};

class Datagrams : public PairedNodes, public testing::WithParamInterface<DatagramCase> {};

TEST_P(Datagrams, GoOutOrFailWithTheTransportsText) {
    platform::p2p::TransportConfig transport;
    transport.datagrams = GetParam().phone_accepts;
    create(transport);
    auto events = m_pc->node().subscribe();
    auto live = connect(events);
    ASSERT_NE(live, nullptr);

    const std::vector<std::uint8_t> bytes{1, 2, 3};
    const auto sent = live->send_datagram(bytes);
    if (!GetParam().error) {
        EXPECT_TRUE(sent.has_value()) << sent.error().message();
        return;
    }
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().kind(), RequestError::Kind::Network);
    EXPECT_THAT(sent.error().message(), testing::HasSubstr(*GetParam().error));
}

INSTANTIATE_TEST_SUITE_P(Table, Datagrams, testing::ValuesIn(std::vector<DatagramCase>{
    {"Accepted", true, std::nullopt},
    {"PeerRefusesDatagrams", false, "datagrams not supported by peer"},
}), [](const auto& info) { return info.param.name; });

TEST_F(PairedNodes, BlockingWorkRunsOnThePoolAndResumesOnTheCallersStrand) {
    create();
    auto node = m_pc->handle();
    auto strand = asio::make_strand(m_runtime->executor());
    struct Seen {
        bool work_in_pool = false;
        bool work_on_strand = true;
        bool resumed_on_strand = false;
    };
    auto task = [](std::shared_ptr<Node> node, platform::runtime::Runtime& rt,
                   asio::strand<asio::any_io_executor> strand) -> asio::awaitable<Seen> {
        Seen seen;
        co_await node->run_blocking([&] {
            seen.work_in_pool = rt.in_blocking_pool();
            seen.work_on_strand = strand.running_in_this_thread();
        });
        seen.resumed_on_strand = strand.running_in_this_thread();
        co_return seen;
    };
    const auto seen = asio::co_spawn(strand, task(node, *m_runtime, strand), asio::use_future).get();
    EXPECT_TRUE(seen.work_in_pool);
    EXPECT_FALSE(seen.work_on_strand);
    EXPECT_TRUE(seen.resumed_on_strand);
}

}  // namespace
}  // namespace vellumtide::core::node
