#include "vellumtide/core/node/events.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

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
    EXPECT_EQ(tag_of(event::PcRinging{}), 45);
    EXPECT_EQ(tag_of(event::PhotoAdded{}), 19);
    EXPECT_EQ(tag_of(event::PeerDeckLayout{}), 31);
    EXPECT_EQ(tag_of(event::CameraCaptureSaved{}), 38);
}

// The desktop and the logs know kinds by number: the variant must list them in tag order, each once, and
// leave out only the screen-viewing request, whose prompt the desktop raises itself, and the phone's sound, which
// goes to its sink.
TEST(NodeEvents, KindsAreListedInTagOrder) {
    std::vector<int> tags;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (tags.push_back(std::variant_alternative_t<I, NodeEvent>::tag), ...);
    }(std::make_index_sequence<std::variant_size_v<NodeEvent>>{});
    std::vector<int> expected;
    for (int tag = 0; tag <= 45; ++tag) {
        if (tag != 27 && tag != 42) {
            expected.push_back(tag);
        }
    }
    EXPECT_EQ(tags, expected);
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
