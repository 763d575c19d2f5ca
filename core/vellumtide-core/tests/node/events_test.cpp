#include "vellumtide/core/node/events.hpp"

#include <gtest/gtest.h>

namespace vellumtide::core::node {
namespace {

using platform::runtime::RuntimeError;

protocol::DeviceId peer(std::uint8_t first) {
    std::array<std::uint8_t, 32> bytes{};
    bytes[0] = first;
    return *protocol::DeviceId::from_bytes(bytes);
}

TEST(NodeEvents, TagsAreTheFixedKindNumbers) {
    EXPECT_EQ(tag_of(event::PeerLink{LinkConnected{5, PathKind::Usb}, peer(1)}), 2);
    EXPECT_EQ(tag_of(event::PeerPower{}), 4);
    EXPECT_EQ(tag_of(event::PeerReconnect{}), 30);
    EXPECT_EQ(tag_of(event::SendQueueChanged{}), 43);
}

TEST(NodeEvents, WithoutReceiverEventsAreDropped) {
    EventSender events(event_capacity);
    EXPECT_EQ(events.send(event::PeerRemoved{peer(1)}), 0U);
    auto receiver = events.subscribe();
    EXPECT_FALSE(receiver.try_receive().has_value());
}

TEST(NodeEvents, StalledReceiverGetsOneLagNoticeThenTheNewest) {
    EventSender events(event_capacity);
    auto stalled = events.subscribe();
    for (std::size_t i = 0; i <= event_capacity; ++i) {
        events.send(event::PeerLink{LinkOffline{i}, peer(1)});
    }
    auto first = stalled.try_receive();
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().kind(), RuntimeError::Kind::Lagged);
    EXPECT_EQ(first.error().missed(), 1U);
    for (std::size_t i = 1; i <= event_capacity; ++i) {
        auto next = stalled.try_receive();
        ASSERT_TRUE(next.has_value()) << i;
        EXPECT_EQ(std::get<event::PeerLink>(*next).state, LinkState(LinkOffline{i}));
    }
}

}  // namespace
}  // namespace vellumtide::core::node
