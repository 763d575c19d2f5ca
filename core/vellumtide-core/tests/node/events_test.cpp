#include "vellumtide/core/node/events.hpp"

#include "vellumtide/core/deck/events.hpp"
#include "vellumtide/core/mirror/events.hpp"
#include "vellumtide/core/photos/events.hpp"
#include "vellumtide/core/transfer/events.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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
    EXPECT_EQ(tag_of(photos::PhotoAdded{}), 19);
    EXPECT_EQ(tag_of(deck::PeerDeckLayout{}), 31);
    EXPECT_EQ(tag_of(node::continuity::CameraCaptureSaved{}), 38);
}

// The desktop and the logs know kinds by number: the variant must list the node's own kinds in tag order, the
// features' kinds carried last must fill the gaps, each number once, and only the screen-viewing request, whose
// prompt the desktop raises itself, and the phone's sound, which goes to its sink, go without.
TEST(NodeEvents, KindsAreListedInTagOrder) {
    constexpr std::size_t own = std::variant_size_v<NodeEvent> - 1;
    static_assert(std::is_same_v<std::variant_alternative_t<own, NodeEvent>, event::FeatureEvent>);
    std::vector<int> tags;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (tags.push_back(std::variant_alternative_t<I, NodeEvent>::tag), ...);
    }(std::make_index_sequence<own>{});
    EXPECT_TRUE(std::ranges::is_sorted(tags));
    for (const NodeEvent& carried : std::vector<NodeEvent>{transfer::TransferUpdated{}, photos::PhotoAdded{},
                                                           photos::PhotosChanged{}, deck::PeerDeckLayout{},
                                                           node::continuity::CameraCaptureSaved{}}) {
        ASSERT_TRUE(std::holds_alternative<event::FeatureEvent>(carried));
        tags.push_back(tag_of(carried));
    }
    std::ranges::sort(tags);
    std::vector<int> expected;
    for (int tag = 0; tag <= 45; ++tag) {
        if (tag != 27 && tag != 42) {
            expected.push_back(tag);
        }
    }
    EXPECT_EQ(tags, expected);
}

// A feature's kind rides the broadcast without the node naming it: a receiver reads it back as that kind and no
// other, equal to what was sent, and two carried kinds compare by their fields.
TEST(NodeEvents, AFeatureKindIsReadBackAsItWasSent) {
    EventSender events(event_capacity);
    auto receiver = events.subscribe();
    events.send(photos::PhotosChanged{peer(7)});
    events.send(event::PeerRemoved{peer(8)});
    const auto first = receiver.try_receive();
    ASSERT_TRUE(first.has_value());
    const NodeEvent& told = *first;
    const auto* changed = event_as<photos::PhotosChanged>(told);
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ(changed->peer, peer(7));
    EXPECT_EQ(event_as<photos::PhotoAdded>(told), nullptr) << "read back as another feature's kind";
    EXPECT_EQ(event_as<event::PeerRemoved>(told), nullptr);
    EXPECT_EQ(told, NodeEvent{photos::PhotosChanged{peer(7)}});
    EXPECT_NE(told, NodeEvent{photos::PhotosChanged{peer(9)}}) << "carried kinds compared without their fields";
    EXPECT_NE(told, (NodeEvent{deck::PeerDeckLayout{{}, peer(7)}}));
    const auto second = receiver.try_receive();
    ASSERT_TRUE(second.has_value());
    ASSERT_NE(event_as<event::PeerRemoved>(*second), nullptr);
    EXPECT_EQ(event_as<event::PeerRemoved>(*second)->peer, peer(8));
    EXPECT_EQ(event_as<photos::PhotosChanged>(*second), nullptr);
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
