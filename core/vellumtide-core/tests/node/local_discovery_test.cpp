#include "vellumtide/core/node/local_discovery.hpp"

#include <gtest/gtest.h>

#include <set>

namespace vellumtide::core::node {
namespace {

namespace asio = boost::asio;
using protocol::DeviceId;
using udp = asio::ip::udp;

DeviceId id_of(std::uint8_t seed) {
    DeviceId::Bytes bytes{};
    bytes.fill(seed);
    return DeviceId(bytes);
}

udp::endpoint at(const char* address, std::uint16_t port) { return udp::endpoint(asio::ip::make_address(address), port); }

mdns::MdnsEvent discovered(const DeviceId& peer, std::vector<mdns::TransportAddress> addresses,
                           std::optional<std::string> text) {
    mdns::MdnsDiscovered found;
    found.endpoint_info.endpoint_id = peer.bytes();
    found.endpoint_info.data.addresses = std::move(addresses);
    found.endpoint_info.data.user_data = std::move(text);
    return found;
}

mdns::MdnsEvent expired(const DeviceId& peer) { return mdns::MdnsExpired{peer.bytes()}; }

/// Records what the feed does to the node.
class FakeNode final : public DiscoveryFeedTarget {
public:
    bool paired(const DeviceId& peer) override { return paired_ids.contains(peer); }
    bool has_local_route(const DeviceId& peer) override { return routed_ids.contains(peer); }
    void wake_reconnect(const DeviceId& peer) override { woken.push_back(peer); }
    void emit_event(NodeEvent event) override { events.push_back(std::move(event)); }

    std::set<DeviceId> paired_ids;
    std::set<DeviceId> routed_ids;
    std::vector<DeviceId> woken;
    std::vector<NodeEvent> events;
};

class DiscoveryFeed : public testing::Test {
protected:
    void apply(const mdns::MdnsEvent& report) { apply_discovery_report(tables, node, report, now); }

    DiscoveryTables tables;
    FakeNode node;
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    DeviceId phone = id_of(1);
    DeviceId stranger = id_of(2);
};

TEST_F(DiscoveryFeed, PairedPhoneIsWokenNotListedAndItsDirectAddressesKept) {
    node.paired_ids.insert(phone);
    apply(discovered(phone, {at("192.168.1.20", 4433), mdns::RelayUrl{"https://relay.example"}, at("fe80::1", 4434)},
                     "Phone"));
    EXPECT_EQ(node.woken, std::vector<DeviceId>{phone});
    EXPECT_TRUE(node.events.empty());
    EXPECT_TRUE(tables.nearby().empty());
    const auto lan = tables.lan_addresses(phone);
    ASSERT_TRUE(lan.has_value());
    EXPECT_EQ(lan->seen_at, now);
    EXPECT_EQ(lan->addresses, (std::vector<udp::endpoint>{at("192.168.1.20", 4433), at("fe80::1", 4434)}));
}

TEST_F(DiscoveryFeed, UnpairedDeviceIsAnnouncedOncePerLabel) {
    apply(discovered(stranger, {at("192.168.1.30", 1)}, "Tablet"));
    apply(discovered(stranger, {at("192.168.1.30", 2)}, "Tablet"));
    apply(discovered(stranger, {}, "Kitchen tablet"));
    apply(discovered(stranger, {}, std::nullopt));
    EXPECT_EQ(node.events, (std::vector<NodeEvent>{event::NearbyRoute{"Tablet", stranger},
                                                    event::NearbyRoute{"Kitchen tablet", stranger},
                                                    event::NearbyRoute{std::nullopt, stranger}}));
    EXPECT_TRUE(node.woken.empty());
    // The latest report replaces the addresses, also with none.
    EXPECT_EQ(tables.lan_addresses(stranger)->addresses, std::vector<udp::endpoint>{});
}

TEST_F(DiscoveryFeed, ExpiryDropsTheNearbyDeviceButKeepsItsAddresses) {
    apply(discovered(stranger, {at("192.168.1.30", 1)}, "Tablet"));
    apply(expired(stranger));
    apply(expired(stranger));
    ASSERT_EQ(node.events.size(), 2U);
    EXPECT_EQ(node.events[1], NodeEvent(event::NearbyRouteGone{stranger}));
    EXPECT_TRUE(tables.nearby().empty());
    EXPECT_TRUE(tables.lan_addresses(stranger).has_value());
}

TEST_F(DiscoveryFeed, ExpiryOfADeviceWithALocalRouteKeepsItNearby) {
    node.routed_ids.insert(stranger);
    apply(discovered(stranger, {}, "Tablet"));
    apply(expired(stranger));
    EXPECT_EQ(node.events.size(), 1U);
    EXPECT_EQ(tables.nearby().size(), 1U);
}

TEST(DiscoveryTables, TakingTheNearbyListEmptiesIt) {
    DiscoveryTables tables;
    ASSERT_TRUE(tables.set_nearby(id_of(3), "a"));
    ASSERT_TRUE(tables.set_nearby(id_of(4), std::nullopt));
    EXPECT_EQ(tables.take_nearby(), (std::vector<DeviceId>{id_of(3), id_of(4)}));
    EXPECT_TRUE(tables.nearby().empty());
    EXPECT_TRUE(tables.set_nearby(id_of(3), "a"));
}

struct AnnounceCase {
    std::string name;
    std::vector<udp::endpoint> bound;
    std::vector<udp::endpoint> announced;
    friend void PrintTo(const AnnounceCase& c, std::ostream* os) { *os << c.name; }
};

class Announced : public testing::TestWithParam<AnnounceCase> {};

TEST_P(Announced, AnySocketAnnouncesItsFamilysInterfaces) {
    const std::vector<asio::ip::address> interfaces{asio::ip::make_address("127.0.0.1"),
                                                    asio::ip::make_address("192.168.1.20"),
                                                    asio::ip::make_address("fe80::1")};
    EXPECT_EQ(announced_addresses(GetParam().bound, interfaces), GetParam().announced);
}

const AnnounceCase announce_cases[] = {
    {"SpecificAddress", {at("10.0.0.5", 4000)}, {at("10.0.0.5", 4000)}},
    {"AnyIpv4", {at("0.0.0.0", 4000)}, {at("127.0.0.1", 4000), at("192.168.1.20", 4000)}},
    {"AnyBoth",
     {at("0.0.0.0", 4000), at("::", 4001)},
     {at("127.0.0.1", 4000), at("192.168.1.20", 4000), at("fe80::1", 4001)}},
    {"NothingBound", {}, {}},
};
INSTANTIATE_TEST_SUITE_P(Sockets, Announced, testing::ValuesIn(announce_cases),
                         [](const auto& info) { return info.param.name; });

TEST(DiscoveryOptions, CadenceSetsTheIntervalAndTheFilterSkipsUnroutableInterfaces) {
    const auto slow = discovery_options(DiscoveryCadence::Slow);
    const auto fast = discovery_options(DiscoveryCadence::Fast);
    EXPECT_EQ(slow.service_name, "vellumtide");
    EXPECT_EQ(slow.cadence, std::chrono::seconds(30));
    EXPECT_EQ(fast.cadence, std::chrono::milliseconds(700));
    ASSERT_TRUE(slow.interface_filter.has_value());
    for (const char* refused : {"0.0.0.0", "127.0.0.1", "169.254.1.1", "100.64.0.7"}) {
        EXPECT_FALSE((*slow.interface_filter)(asio::ip::make_address_v4(refused))) << refused;
    }
    EXPECT_TRUE((*slow.interface_filter)(asio::ip::make_address_v4("192.168.1.20")));
}

}  // namespace
}  // namespace vellumtide::core::node
