#include "vellumtide/test_support/test_node.hpp"

#include "vellumtide/runtime/virtual_clock.hpp"

#include <gtest/gtest.h>

namespace vellumtide::test_support {
namespace {

namespace node = core::node;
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
    for (const auto delay : {1s, 2s, 4s}) {
        ASSERT_TRUE(eventually(runtime, [&] { return clock.next_deadline().has_value(); }, limit)) << delay.count();
        const auto wait = *clock.next_deadline() - clock.now();
        EXPECT_GE(wait, delay);
        EXPECT_LT(wait, delay * 1.2);
        clock.advance_to(*clock.next_deadline());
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

}  // namespace
}  // namespace vellumtide::test_support
