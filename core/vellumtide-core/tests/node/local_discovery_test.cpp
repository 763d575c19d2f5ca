/*
 * Drives the handling of local discovery reports and the tables behind it, without a network.
 * apply_discovery_report() takes the tables, a target, one report and a time; it stores the
 * addresses, asks the target whether the peer is paired, and then either wakes the reconnect or
 * updates the nearby list and emits an event. FakeNode records these effects, and the time is a
 * fixture member that tests advance by hand. Further tests call DiscoveryTables directly to pin
 * eviction, and others check the announced addresses and the discovery options.
 */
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

/// Ids apart from those of `id_of`, as many as a flood needs.
DeviceId numbered(std::size_t n) {
    DeviceId::Bytes bytes{};
    bytes[0] = 0xee;
    // The number is split into high and low byte, so ids are distinct up to 65535: 9999 is 0x270f
    // and gives ee 27 0f followed by zeros. Those zeros keep them apart from id_of(), whose bytes
    // are all equal.
    bytes[1] = static_cast<std::uint8_t>(n >> 8);
    bytes[2] = static_cast<std::uint8_t>(n);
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
    // The answers come from the public sets, so a test has to fill those before it applies the
    // report that depends on them.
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
    // Reads now on each call, so advancing the member between reports stands in for waiting.
    void apply(const mdns::MdnsEvent& report) { apply_discovery_report(tables, node, report, now); }

    DiscoveryTables tables;
    FakeNode node;
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    DeviceId phone = id_of(1);
    DeviceId stranger = id_of(2);
};

TEST_F(DiscoveryFeed, PairedPhoneIsWokenNotListedAndItsDirectAddressesKept) {
    node.paired_ids.insert(phone);
    // The relay URL sits between two socket addresses to show that it is dropped while the others
    // keep their order.
    apply(discovered(phone, {at("192.168.1.20", 4433), mdns::RelayUrl{"https://relay.example"}, at("fe80::1", 4434)},
                     "Phone"));
    EXPECT_EQ(node.woken, std::vector<DeviceId>{phone});
    EXPECT_TRUE(node.events.empty());
    EXPECT_TRUE(tables.nearby().empty());
    const auto lan = tables.lan_addresses(phone);
    ASSERT_TRUE(lan.has_value());
    EXPECT_EQ(lan->seen_at, now);
    EXPECT_EQ(lan->addresses, (std::vector<udp::endpoint>{at("192.168.1.20", 4433), at("fe80::1", 4434)}));
    EXPECT_TRUE(lan->paired);
}

TEST_F(DiscoveryFeed, UnpairedDeviceIsAnnouncedOncePerLabel) {
    apply(discovered(stranger, {at("192.168.1.30", 1)}, "Tablet"));
    // Only the port differs from the first report, so no event follows. The label then changes and
    // finally disappears, and both count as changes: four reports give three events.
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
    // The second expiry finds nothing listed and stays silent, which is why the count below is two
    // and not three.
    apply(expired(stranger));
    ASSERT_EQ(node.events.size(), 2U);
    EXPECT_EQ(node.events[1], NodeEvent(event::NearbyRouteGone{stranger}));
    EXPECT_TRUE(tables.nearby().empty());
    EXPECT_TRUE(tables.lan_addresses(stranger).has_value());
}

TEST_F(DiscoveryFeed, ExpiryOfADeviceWithALocalRouteKeepsItNearby) {
    // The device can still be reached locally, so the end of its announcements alone must not take
    // it off the list.
    node.routed_ids.insert(stranger);
    apply(discovered(stranger, {}, "Tablet"));
    apply(expired(stranger));
    EXPECT_EQ(node.events.size(), 1U);
    EXPECT_EQ(tables.nearby().size(), 1U);
}

TEST_F(DiscoveryFeed, ChangesToTheNearbyListHaveABudget) {
    // Eight reports more than the burst allows, all at the same instant, so the budget can't
    // refill between them.
    const std::size_t reported = nearby_change_burst + 8;
    for (std::size_t n = 0; n < reported; ++n) {
        apply(discovered(numbered(n), {at("192.168.1.40", static_cast<std::uint16_t>(n + 1))}, "Tablet"));
    }
    EXPECT_EQ(node.events.size(), nearby_change_burst);
    EXPECT_EQ(tables.nearby().size(), nearby_change_burst);
    EXPECT_FALSE(tables.nearby().contains(numbered(nearby_change_burst)));
    // The addresses of every device are kept all the same.
    EXPECT_TRUE(tables.lan_addresses(numbered(reported - 1)).has_value());
    // A device listed already with that label costs nothing.
    apply(discovered(numbered(0), {}, "Tablet"));
    EXPECT_EQ(node.events.size(), nearby_change_burst);

    // A second later the budget has grown by its rate; reports past it change nothing.
    now += std::chrono::seconds(1);
    // Starts at the first device turned away before, since those listed already would cost
    // nothing. The last event expected below lies within this range only while
    // nearby_changes_per_second is at most 8.
    for (std::size_t n = nearby_change_burst; n < reported; ++n) {
        apply(discovered(numbered(n), {}, "Tablet"));
    }
    EXPECT_EQ(node.events.size(), nearby_change_burst + nearby_changes_per_second);
    EXPECT_EQ(node.events.back(),
              NodeEvent(event::NearbyRoute{"Tablet", numbered(nearby_change_burst + nearby_changes_per_second - 1)}));
}

TEST_F(DiscoveryFeed, ANewDeviceOnAFullNearbyListTakesThePlaceOfTheOldest) {
    for (std::size_t n = 0; n < max_nearby_devices; ++n) {
        // Fills the table directly, so no events are recorded and the change budget of the reports
        // isn't involved.
        ASSERT_TRUE(tables.set_nearby(numbered(n), "Tablet").changed);
    }
    apply(discovered(stranger, {}, "Kitchen tablet"));
    // The departure is told before the arrival, so a listener that mirrors these events doesn't
    // exceed the limit in between.
    EXPECT_EQ(node.events, (std::vector<NodeEvent>{event::NearbyRouteGone{numbered(0)},
                                                    event::NearbyRoute{"Kitchen tablet", stranger}}));
    EXPECT_EQ(tables.nearby().size(), max_nearby_devices);
    EXPECT_FALSE(tables.nearby().contains(numbered(0)));
}

TEST(DiscoveryTables, FullNearbyListEvictsTheDeviceListedOrRelabelledLongestAgo) {
    DiscoveryTables tables;
    for (std::size_t n = 0; n < max_nearby_devices; ++n) {
        ASSERT_FALSE(tables.set_nearby(numbered(n), "Tablet").evicted.has_value());
    }
    // A new label counts as a new listing; the same label changes nothing.
    const auto relabelled = tables.set_nearby(numbered(0), "Kitchen tablet");
    EXPECT_TRUE(relabelled.changed);
    EXPECT_FALSE(relabelled.evicted.has_value());
    // Repeating a label does not renew the entry's age. With numbered(0) moved to the end by its
    // relabelling, numbered(1) is now the oldest and is the one evicted next.
    EXPECT_FALSE(tables.set_nearby(numbered(1), "Tablet").changed);

    const auto added = tables.set_nearby(id_of(9), std::nullopt);
    EXPECT_TRUE(added.changed);
    EXPECT_EQ(added.evicted, numbered(1));
    const auto nearby = tables.nearby();
    EXPECT_EQ(nearby.size(), max_nearby_devices);
    EXPECT_EQ(nearby.at(numbered(0)), "Kitchen tablet");
}

TEST(DiscoveryTables, FullLanTableEvictsTheDeviceHeardFromLongestAgoPairedOnesLast) {
    DiscoveryTables tables;
    // Built from the clock's epoch instead of the current time, so the ages compared are exact and
    // the same in every run.
    const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    // The paired phone was heard from first of all.
    const auto phone = id_of(1);
    tables.set_lan_addresses(phone, start, {at("192.168.1.20", 4433)}, true);
    // One place is left for the phone: max_lan_devices - 1 devices plus the phone fill the table
    // exactly.
    for (std::size_t n = 0; n + 1 < max_lan_devices; ++n) {
        tables.set_lan_addresses(numbered(n), start + std::chrono::seconds(n + 1), {});
    }
    // A device already known is updated in place: nobody leaves.
    tables.set_lan_addresses(numbered(0), start + std::chrono::seconds(1), {at("192.168.1.30", 1)});
    EXPECT_TRUE(tables.lan_addresses(numbered(1)).has_value());

    // The phone has the oldest time, but it was stored as paired, so the choice falls on the
    // oldest unpaired entry: numbered(0), heard from at start + 1 s. Its in-place update above
    // kept that same time on purpose, or numbered(1) would have been next.
    tables.set_lan_addresses(numbered(9999), start + std::chrono::hours(2), {});
    EXPECT_FALSE(tables.lan_addresses(numbered(0)).has_value());
    EXPECT_TRUE(tables.lan_addresses(numbered(1)).has_value());
    EXPECT_TRUE(tables.lan_addresses(numbered(9999)).has_value());
    EXPECT_EQ(tables.lan_addresses(phone)->addresses, std::vector<udp::endpoint>{at("192.168.1.20", 4433)});
}

TEST(DiscoveryTables, TakingTheNearbyListEmptiesIt) {
    DiscoveryTables tables;
    ASSERT_TRUE(tables.set_nearby(id_of(3), "a").changed);
    ASSERT_TRUE(tables.set_nearby(id_of(4), std::nullopt).changed);
    EXPECT_EQ(tables.take_nearby(), (std::vector<DeviceId>{id_of(3), id_of(4)}));
    EXPECT_TRUE(tables.nearby().empty());
    // Taking the list also forgets the labels, so the same device with the same label counts as
    // new again.
    EXPECT_TRUE(tables.set_nearby(id_of(3), "a").changed);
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
    // One address for each refused kind: unspecified, loopback, link-local and the shared range
    // used behind carrier NAT. An ordinary private address passes. This filter is separate from
    // announced_addresses(), which does return loopback.
    for (const char* refused : {"0.0.0.0", "127.0.0.1", "169.254.1.1", "100.64.0.7"}) {
        EXPECT_FALSE((*slow.interface_filter)(asio::ip::make_address_v4(refused))) << refused;
    }
    EXPECT_TRUE((*slow.interface_filter)(asio::ip::make_address_v4("192.168.1.20")));
}

}  // namespace
}  // namespace vellumtide::core::node
