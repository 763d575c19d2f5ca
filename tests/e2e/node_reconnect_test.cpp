#include "vellumtide/test_support/test_node.hpp"

#include "vellumtide/core/node/hello.hpp"
#include "vellumtide/p2p/endpoint.hpp"
#include "vellumtide/protocol/frame.hpp"
#include "vellumtide/runtime/virtual_clock.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace vellumtide::test_support {
namespace {

namespace asio = boost::asio;
namespace node = core::node;
namespace p2p = platform::p2p;
using namespace std::chrono_literals;

constexpr auto limit = 20s;

TestNodeOptions options_for(Role role, platform::runtime::Clock* clock = nullptr) {
    TestNodeOptions options;
    options.role = role;
    options.clock = clock;
    // The heartbeat runs on the virtual clock here, so a peer that vanished without a close is noticed by
    // the transport's idle time-out instead; keep it short.
    options.transport.idle_timeout = std::chrono::milliseconds(1'500);
    options.transport.keep_alive = std::chrono::milliseconds(300);
    return options;
}

bool connected_link(const node::NodeEvent& event) {
    const auto* link = std::get_if<node::event::PeerLink>(&event);
    return link && std::holds_alternative<node::LinkConnected>(link->state);
}
bool offline_link(const node::NodeEvent& event) {
    const auto* link = std::get_if<node::event::PeerLink>(&event);
    return link && std::holds_alternative<node::LinkOffline>(link->state);
}

TEST(Reconnect, PcRedialsWithBackOffAndReconnectsToTheRestartedPhone) {
    auto rt = platform::runtime::Runtime::start();
    ASSERT_TRUE(rt.has_value());
    auto& runtime = **rt;
    platform::runtime::VirtualClock clock;
    auto nodes = paired_pc_and_phone(runtime, options_for(Role::Pc, &clock), options_for(Role::Phone));
    ASSERT_TRUE(nodes.has_value()) << nodes.error();
    auto& pc = nodes->pc;
    auto& phone = nodes->phone;

    auto events = pc->node().subscribe();
    phone->node().start_accepting();
    pc->node().start();
    ASSERT_TRUE(next_event(runtime, events, connected_link, limit).has_value());

    // Settled: the session's heartbeat waits for its next beat.
    ASSERT_TRUE(eventually(runtime, [&] { return clock.next_deadline().has_value(); }, limit));
    const auto phone_options = phone->restart_options();
    phone->stop();
    // The phone's close normally reaches the PC at once. When it does not, the session's heartbeat (on the
    // virtual clock, the only sleeper while the session lives) finds the phone gone; a session that old
    // counts as long, so the first wait after the next failed dial is again the initial delay.
    auto offline = next_event(runtime, events, offline_link, 2s);
    for (int beat = 0; !offline && beat < 6 && clock.next_deadline(); ++beat) {
        clock.advance_to(*clock.next_deadline());
        offline = next_event(runtime, events, offline_link, 2s);
    }
    ASSERT_TRUE(offline.has_value());
    EXPECT_TRUE(std::get<node::LinkOffline>(std::get<node::event::PeerLink>(*offline).state).last_seen.has_value());

    // Each failed attempt is followed by a wait of the doubled delay plus less than 20 % jitter.
    // A sleeper can come and go before the back-off (the dial's own time limit): the back-off is the one of its
    // length, and its deadline is read once.
    for (const auto delay : {1s, 2s, 4s}) {
        std::optional<platform::runtime::Clock::time_point> back_off_end;
        ASSERT_TRUE(eventually(runtime, [&] {
            back_off_end = clock.next_deadline();
            return back_off_end && *back_off_end - clock.now() >= delay && *back_off_end - clock.now() < delay * 1.2;
        }, limit)) << delay.count();
        clock.advance_to(*back_off_end);
        // The dial to the stopped phone fails within the short connect limit; the next wait then starts.
        ASSERT_TRUE(eventually(runtime, [&] {
            const auto next = clock.next_deadline();
            return next && *next - clock.now() >= delay * 2;
        }, limit)) << delay.count();
    }

    auto restarted = TestNode::create(runtime, phone_options);
    ASSERT_TRUE(restarted.has_value()) << restarted.error();
    EXPECT_EQ((*restarted)->address().port(), phone_options.port);
    (*restarted)->node().start_accepting();
    clock.advance_to(*clock.next_deadline());
    auto back = next_event(runtime, events, connected_link, limit);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(std::get<node::event::PeerLink>(*back).peer, (*restarted)->id());
    EXPECT_NE(pc->node().session((*restarted)->id()), nullptr);
}

/// A phone that takes every connection, answers the hello and ends its control stream at once, so each session
/// the PC admits dies as soon as it starts reading. Counts the connections.
asio::awaitable<void> phone_dropping_each_session(p2p::Endpoint& endpoint, node::Hello hello,
                                                  std::shared_ptr<std::atomic<int>> connections) {
    while (true) {
        auto connection = co_await endpoint.accept();
        if (!connection) {
            co_return;
        }
        ++*connections;
        auto control = co_await connection->accept_bi();
        if (!control) {
            continue;
        }
        auto pc_hello = co_await protocol::frame::read_frame(control->recv);
        if (!pc_hello || !*pc_hello) {
            continue;
        }
        const auto bytes = node::hello_message(hello).encode();
        (void)co_await protocol::frame::write_frame(control->send, std::span<const std::uint8_t>(bytes));
        (void)control->send.finish();
    }
}

TEST(Reconnect, ADialWhoseSessionDiesAtOnceIsFollowedByTheBackOff) {
    auto rt = platform::runtime::Runtime::start();
    ASSERT_TRUE(rt.has_value());
    auto& runtime = **rt;
    platform::runtime::VirtualClock clock;
    auto nodes = paired_pc_and_phone(runtime, options_for(Role::Pc, &clock), options_for(Role::Phone));
    ASSERT_TRUE(nodes.has_value()) << nodes.error();
    auto& pc = nodes->pc;
    // The phone's identity answers from a bare endpoint instead, at the address the PC knows it at.
    const auto phone_options = nodes->phone->restart_options();
    const auto hello = nodes->phone->node().local_hello();
    nodes->phone->stop();
    p2p::EndpointConfig config;
    config.secret_key = phone_options.secret.value();
    config.ipv4 = asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0);
    config.ipv6.reset();
    auto phone = p2p::Endpoint::bind(runtime.executor(), config);
    ASSERT_TRUE(phone.has_value()) << phone.error().text;
    const protocol::DeviceId phone_id(phone->public_key());
    const core::store::SocketAddress stored{"127.0.0.1:" + std::to_string(phone->local_addresses().at(0).port())};
    ASSERT_TRUE(pc->node().store().set_last_seen(phone_id, 1'700'000'000, std::span(&stored, 1)).has_value());
    // A stored loopback address is not a local-network address the away-mode rule lets the node dial.
    pc->node().routes().set_known_addresses(phone_id, {phone->local_addresses().at(0)});
    auto connections = std::make_shared<std::atomic<int>>(0);
    auto answering =
        asio::co_spawn(runtime.executor(), phone_dropping_each_session(*phone, hello, connections), asio::use_future);
    // The answering task refers to the phone's endpoint: it must be over before a failed assertion drops it.
    struct StopAnswering {
        p2p::Endpoint& phone;
        std::future<void>& answering;
        ~StopAnswering() {
            if (!answering.valid()) return;
            phone.close(0, "test over");
            answering.wait();
        }
    } stop_answering{*phone, answering};

    pc->node().start_reconnecting();
    // Each dial succeeds (a session is admitted, no failure is counted) and is followed by one back-off wait,
    // the only sleeper then, before the next dial; the delay doubles each time. On a slow machine the hello
    // exchange's own time limit can be the only sleeper for a while: the back-off is the one of its length.
    int dials = 0;
    for (const auto delay : {1s, 2s, 4s}) {
        ++dials;
        std::optional<platform::runtime::Clock::time_point> back_off_end;
        ASSERT_TRUE(eventually(runtime, [&] {
            back_off_end = clock.next_deadline();
            return clock.sleepers() == 1 && back_off_end && *back_off_end - clock.now() >= delay &&
                   *back_off_end - clock.now() < delay * 1.2;
        }, limit)) << delay.count();
        EXPECT_EQ(connections->load(), dials);
        EXPECT_EQ(pc->node().routes().dial_failures(phone_id), 0U);
        EXPECT_EQ(pc->node().session(phone_id), nullptr);
        clock.advance_to(*back_off_end);
    }

    pc->stop();
    phone->close(0, "test over");
    answering.get();
}

}  // namespace
}  // namespace vellumtide::test_support
