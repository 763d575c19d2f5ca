#include "vellumtide/test_support/test_node.hpp"

#include "vellumtide/core/node/hello.hpp"
#include "vellumtide/p2p/endpoint.hpp"
#include "vellumtide/protocol/frame.hpp"
#include "vellumtide/runtime/first_of.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vellumtide::test_support {
namespace {

namespace asio = boost::asio;
namespace node = core::node;
namespace p2p = platform::p2p;
using namespace std::chrono_literals;

constexpr auto limit = 20s;

TestNodeOptions options_for(Role role) {
    TestNodeOptions options;
    options.role = role;
    return options;
}

template <typename Kind>
bool is(const node::NodeEvent& event) {
    return std::holds_alternative<Kind>(event);
}

class TwoNodes : public testing::Test {
protected:
    void SetUp() override {
        auto rt = platform::runtime::Runtime::start();
        ASSERT_TRUE(rt.has_value());
        m_runtime = std::move(*rt);
        auto pc = TestNode::create(*m_runtime, options_for(Role::Pc));
        ASSERT_TRUE(pc.has_value()) << pc.error();
        m_pc = std::move(*pc);
        auto phone = TestNode::create(*m_runtime, options_for(Role::Phone));
        ASSERT_TRUE(phone.has_value()) << phone.error();
        m_phone = std::move(*phone);
    }
    void TearDown() override {
        m_pc.reset();
        m_phone.reset();
        m_runtime.reset();
    }

    std::unique_ptr<platform::runtime::Runtime> m_runtime;
    std::unique_ptr<TestNode> m_pc;
    std::unique_ptr<TestNode> m_phone;
};

TEST_F(TwoNodes, PcAdmitsThePhoneAndPublishesInfoPowerThenLink) {
    ASSERT_TRUE(pair(*m_pc, *m_phone).has_value());
    auto events = m_pc->node().subscribe();
    auto stalled = m_pc->node().subscribe();
    m_pc->node().start_accepting();
    m_phone->node().start();

    auto info = next_event(*m_runtime, events, is<node::event::PeerInfo>, limit);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(std::get<node::event::PeerInfo>(*info).peer, m_phone->id());
    EXPECT_EQ(std::get<node::event::PeerInfo>(*info).device.name, "Test Phone");

    auto next = next_event(
        *m_runtime, events, [](const auto& e) { return !is<node::event::LocalSendChanged>(e); }, limit);
    ASSERT_TRUE(next.has_value());
    ASSERT_TRUE(is<node::event::PeerPower>(*next)) << int(node::tag_of(*next));
    EXPECT_EQ(std::get<node::event::PeerPower>(*next).power, protocol::PowerLevel::Assist);

    next = next_event(*m_runtime, events, is<node::event::PeerLink>, limit);
    ASSERT_TRUE(next.has_value());
    const auto& link = std::get<node::event::PeerLink>(*next);
    EXPECT_EQ(link.peer, m_phone->id());
    ASSERT_TRUE(std::holds_alternative<node::LinkConnected>(link.state));
    EXPECT_EQ(std::get<node::LinkConnected>(link.state).path, node::PathKind::Lan);
    EXPECT_LT(std::get<node::LinkConnected>(link.state).rtt_ms, 1000U);

    auto stored = m_pc->node().store().peer(m_phone->id());
    ASSERT_TRUE(stored.has_value() && stored->has_value());
    EXPECT_TRUE((*stored)->caps.contains("core.ping"));
    EXPECT_EQ((*stored)->power, protocol::PowerLevel::Assist);
    ASSERT_NE(m_pc->node().session(m_phone->id()), nullptr);

    // A receiver that never reads holds nobody up: it is told how much it lost.
    for (std::size_t i = 0; i < node::event_capacity; ++i) {
        m_pc->node().emit_event(node::event::SendQueueChanged{});
    }
    auto first = stalled.try_receive();
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().kind(), platform::runtime::RuntimeError::Kind::Lagged);
    EXPECT_GE(first.error().missed(), 3U);
}

TEST_F(TwoNodes, SimultaneousDialsLeaveOneSessionEachSide) {
    ASSERT_TRUE(pair(*m_pc, *m_phone).has_value());
    m_pc->node().start_accepting();
    m_phone->node().start_accepting();
    auto pc = m_pc->handle();
    auto phone = m_phone->handle();
    const auto pc_id = m_pc->id();
    const auto phone_id = m_phone->id();
    pc->routes().set_known_addresses(phone_id, {m_phone->address()});
    phone->routes().set_known_addresses(pc_id, {m_pc->address()});
    auto pc_dial = asio::co_spawn(m_runtime->executor(), pc->dial(phone_id), asio::use_future);
    auto phone_dial = asio::co_spawn(m_runtime->executor(), phone->dial(pc_id), asio::use_future);
    auto pc_result = pc_dial.get();
    auto phone_result = phone_dial.get();
    ASSERT_TRUE(pc_result.has_value()) << pc_result.error().message();
    ASSERT_TRUE(phone_result.has_value()) << phone_result.error().message();

    // The connection dialled by the greater id is closed as the duplicate on both ends; one stays live.
    ASSERT_TRUE(eventually(*m_runtime, [&] {
        return pc->live_sessions().size() == 1 && phone->live_sessions().size() == 1;
    }, limit));
    // The side with the smaller id keeps the session of its own dial; the other side's dial either lost at
    // once (and answers with the session it accepted) or was replaced, so its session ended.
    const bool pc_is_smaller = pc_id < phone_id;
    auto& smaller = pc_is_smaller ? pc : phone;
    auto& greater = pc_is_smaller ? phone : pc;
    const auto& smaller_result = pc_is_smaller ? *pc_result : *phone_result;
    const auto& greater_result = pc_is_smaller ? *phone_result : *pc_result;
    const auto smaller_id = pc_is_smaller ? pc_id : phone_id;
    const auto greater_id = pc_is_smaller ? phone_id : pc_id;
    EXPECT_EQ(smaller->session(greater_id), smaller_result);
    EXPECT_EQ(smaller->session_dialler(greater_id), smaller_id);
    // The dials can return before the greater side has seen the smaller's connection: until then its own dial
    // may still be its live session, bound to be closed as the duplicate.
    ASSERT_TRUE(eventually(*m_runtime, [&] { return greater->session_dialler(smaller_id) == smaller_id; }, limit));
    ASSERT_TRUE(eventually(*m_runtime, [&] {
        return !greater_result->is_live() || greater->session(smaller_id) == greater_result;
    }, limit));
    EXPECT_TRUE(smaller_result->is_live());

    // Both ends kept the same connection: closing it on the smaller side ends the greater side's session with
    // that very close. (Which end closed the other connection depends on timing; the test below fixes it.)
    const auto kept = greater->session(smaller_id);
    ASSERT_NE(kept, nullptr);
    smaller_result->link().close(7, "probe");
    ASSERT_TRUE(eventually(*m_runtime, [&] { return kept->link().close_reason().has_value(); }, limit));
    EXPECT_EQ(kept->link().close_reason(), "closed by peer: 7 probe");
}

TEST_F(TwoNodes, DialFromEachSideClosesTheGreaterIdsConnectionAsDuplicateOnBothEnds) {
    ASSERT_TRUE(pair(*m_pc, *m_phone).has_value());
    m_pc->node().start_accepting();
    m_phone->node().start_accepting();
    const bool pc_is_smaller = m_pc->id() < m_phone->id();
    auto& smaller_node = pc_is_smaller ? m_pc : m_phone;
    auto& greater_node = pc_is_smaller ? m_phone : m_pc;
    auto smaller = smaller_node->handle();
    auto greater = greater_node->handle();
    const auto smaller_id = smaller_node->id();
    const auto greater_id = greater_node->id();
    smaller->routes().set_known_addresses(greater_id, {greater_node->address()});
    greater->routes().set_known_addresses(smaller_id, {smaller_node->address()});

    // The greater id dials first and its connection becomes the session on both ends.
    auto greater_dial = asio::co_spawn(m_runtime->executor(), greater->dial(smaller_id), asio::use_future).get();
    ASSERT_TRUE(greater_dial.has_value()) << greater_dial.error().message();
    const auto greater_first = *greater_dial;
    ASSERT_TRUE(eventually(*m_runtime, [&] { return smaller->session(greater_id) != nullptr; }, limit));
    const auto smaller_first = smaller->session(greater_id);
    ASSERT_TRUE(greater_first->is_live());
    ASSERT_TRUE(smaller_first->is_live());

    // Then the smaller id dials: its connection wins on both ends, and both close the first one as the duplicate.
    auto smaller_dial = asio::co_spawn(m_runtime->executor(), smaller->dial(greater_id), asio::use_future).get();
    ASSERT_TRUE(smaller_dial.has_value()) << smaller_dial.error().message();
    const auto smaller_second = *smaller_dial;
    EXPECT_EQ(smaller->session(greater_id), smaller_second);
    EXPECT_TRUE(smaller_second->is_live());
    ASSERT_TRUE(eventually(*m_runtime, [&] {
        const auto current = greater->session(smaller_id);
        return current != nullptr && current != greater_first && current->is_live();
    }, limit));
    for (const auto& [side, first] : {std::pair{"greater", greater_first}, std::pair{"smaller", smaller_first}}) {
        ASSERT_TRUE(eventually(*m_runtime, [&] { return first->link().close_reason().has_value(); }, limit)) << side;
        EXPECT_THAT(*first->link().close_reason(), testing::HasSubstr(": 100 duplicate")) << side;
        EXPECT_FALSE(first->is_live()) << side;
    }
}

/// Dials `to` from a bare endpoint, sends `first` (none: ends the stream at once) and reads the answer.
struct RawOutcome {
    std::optional<protocol::Message> reply;
    /// How the connection ended, as the transport words it ("closed by peer: 2 unpaired").
    std::string close;
    /// None when the dial itself failed.
    std::optional<p2p::CloseKind> close_kind;
};

asio::awaitable<std::expected<RawOutcome, std::string>> raw_exchange(p2p::Endpoint& from, asio::ip::udp::endpoint to,
                                                                      p2p::PublicKey key,
                                                                      std::optional<protocol::Message> first) {
    p2p::PeerAddress address{key, {to}};
    auto connection = co_await from.connect(address, p2p::alpn_session, std::chrono::milliseconds(10000));
    RawOutcome outcome;
    if (!connection) {
        // A refusal can arrive while the handshake is still finishing; the error then carries it.
        outcome.close = connection.error().text;
        co_return outcome;
    }
    auto stream = co_await connection->open_bi();
    if (!stream) {
        const auto closed = co_await connection->closed();
        outcome.close = closed.text();
        outcome.close_kind = closed.kind;
        co_return outcome;
    }
    if (first) {
        const auto bytes = first->encode();
        (void)co_await protocol::frame::write_frame(stream->send, std::span<const std::uint8_t>(bytes));
    } else {
        (void)stream->send.finish();
    }
    auto frame = co_await protocol::frame::read_frame(stream->recv);
    if (frame && *frame) {
        auto message = protocol::Message::decode(**frame);
        if (message) {
            outcome.reply = std::move(*message);
        }
    }
    const auto closed = co_await connection->closed();
    outcome.close = closed.text();
    outcome.close_kind = closed.kind;
    co_return outcome;
}

asio::awaitable<std::expected<RawOutcome, std::string>> raw_hello(p2p::Endpoint& from, asio::ip::udp::endpoint to,
                                                                   p2p::PublicKey key, node::Hello hello) {
    co_return co_await raw_exchange(from, to, key, node::hello_message(hello));
}

TEST_F(TwoNodes, UnpairedDeviceIsClosedWithUnpaired) {
    m_pc->node().start_accepting();
    p2p::EndpointConfig config;
    config.ipv4 = asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0);
    config.ipv6.reset();
    config.secret_key = m_phone->restart_options().secret.value();
    m_phone->stop();
    auto stranger = p2p::Endpoint::bind(m_runtime->executor(), config);
    ASSERT_TRUE(stranger.has_value());
    auto pc_key = m_pc->id().bytes();
    auto hello = m_pc->node().local_hello();
    auto outcome = m_runtime->block_on(raw_hello(*stranger, m_pc->address(), pc_key, hello));
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_FALSE(outcome->reply.has_value());
    EXPECT_EQ(outcome->close, "closed by peer: 2 unpaired");
    EXPECT_EQ(m_pc->node().live_sessions().size(), 0U);
}

TEST_F(TwoNodes, TooOldHelloGetsVersionRefusal) {
    ASSERT_TRUE(pair(*m_pc, *m_phone).has_value());
    m_pc->node().start_accepting();
    p2p::EndpointConfig config;
    config.ipv4 = asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0);
    config.ipv6.reset();
    config.secret_key = m_phone->restart_options().secret.value();
    m_phone->stop();
    auto phone = p2p::Endpoint::bind(m_runtime->executor(), config);
    ASSERT_TRUE(phone.has_value());
    auto hello = m_pc->node().local_hello();
    hello.proto = 3;
    hello.min = 1;
    auto outcome = m_runtime->block_on(raw_hello(*phone, m_pc->address(), m_pc->id().bytes(), hello));
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    ASSERT_TRUE(outcome->reply.has_value());
    auto checked = outcome->reply->expect_type("hello");
    ASSERT_FALSE(checked.has_value());
    ASSERT_TRUE(checked.error().code().has_value());
    EXPECT_EQ(checked.error().code()->text(), "VERSION_TOO_OLD");
    EXPECT_EQ(checked.error().text(), "protocol 3 is not compatible with 0");
    EXPECT_EQ(outcome->close, "closed by peer: 3 version");
}

// A failed hello exchange, version refusals apart, ends nothing on the accepting side: the connection is let go
// without a close, so here it ends by the dialler's short idle time-out and not by a close from the PC.
struct FailedHello {
    std::string name;
    /// None: the dialler ends its control stream without writing.
    std::optional<protocol::Message> first;
    friend void PrintTo(const FailedHello& c, std::ostream* os) { *os << c.name; }
};

class FailedHellos : public TwoNodes, public testing::WithParamInterface<FailedHello> {};

TEST_P(FailedHellos, LeaveTheConnectionUnclosed) {
    ASSERT_TRUE(pair(*m_pc, *m_phone).has_value());
    m_pc->node().start_accepting();
    p2p::EndpointConfig config;
    config.ipv4 = asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0);
    config.ipv6.reset();
    config.secret_key = m_phone->restart_options().secret.value();
    config.transport.idle_timeout = 1s;
    config.transport.keep_alive = 0ms;
    m_phone->stop();
    auto phone = p2p::Endpoint::bind(m_runtime->executor(), config);
    ASSERT_TRUE(phone.has_value());
    auto outcome =
        m_runtime->block_on(raw_exchange(*phone, m_pc->address(), m_pc->id().bytes(), GetParam().first));
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_FALSE(outcome->reply.has_value());
    EXPECT_EQ(outcome->close_kind, p2p::CloseKind::TimedOut) << outcome->close;
    EXPECT_TRUE(m_pc->node().live_sessions().empty());
}

protocol::Message hello_without_fields() {
    protocol::Message hello{std::string(node::hello_type)};
    hello.b = std::vector<std::uint8_t>{0xa0};
    return hello;
}

const FailedHello failed_hellos[] = {
    {"AnotherMessageFirst", protocol::Message{std::string("ping")}},
    {"HelloThatDoesNotDecode", hello_without_fields()},
    {"StreamEndedBeforeAnyHello", std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(Accepting, FailedHellos, testing::ValuesIn(failed_hellos),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vellumtide::test_support
