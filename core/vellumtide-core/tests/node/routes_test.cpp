/*
 * Checks which addresses of a device the node passes on to address lookup, and how local and USB
 * routes are set, published and withdrawn. Addresses go in through the node or its USB host, and
 * the results are read back from the lookup, the store, the route table or the event stream. The
 * node, fake ids and paired devices come from the shared fixture.
 */
#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/node/usb_service.hpp"

#include "node_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vellumtide::core::node {
namespace {

using namespace testing_support;
using boost::asio::ip::udp;
using protocol::DeviceKind;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

// Gives each table row its own name in the test output, in place of a bare index.
template <typename Case>
std::string case_name(const testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

constexpr std::uint16_t usb_port = 5000;

// One row: the away setting, what the device announced about itself, what is then given as known
// addresses, and what the lookup should hold, in order.
struct KnownCase {
    std::string name;
    bool away;
    std::vector<udp::endpoint> announced;  // by the device itself
    std::vector<udp::endpoint> given;
    std::vector<udp::endpoint> kept;
};

class KnownAddresses : public OneNode, public testing::WithParamInterface<KnownCase> {};

TEST_P(KnownAddresses, OnlyUsableOnesReachTheLookup) {
    const auto& c = GetParam();
    const auto phone = fake_id(1);
    const auto other = fake_id(2);
    // Set for each row, because a loopback address is kept only on this port.
    node::usb_host(node()).set_usb_port(usb_port, true);
    node().set_away_mode(c.away);
    announce(phone, c.announced);
    // The other device announces the address that the AnnouncedByAnotherDevice row gives to the
    // phone. An announcement must count only for the device that made it.
    announce(other, {at("2001:db8::9", 1)});
    node().add_known_addresses(phone, c.given);
    EXPECT_THAT(looked_up(phone), ElementsAreArray(c.kept));
}

INSTANTIATE_TEST_SUITE_P(Table, KnownAddresses, testing::ValuesIn(std::vector<KnownCase>{
    {"PublicNeverAnnouncedAwayOff", false, {}, {at("203.0.113.7", 4000)}, {}},
    {"PublicAwayOn", true, {}, {at("203.0.113.7", 4000)}, {at("203.0.113.7", 4000)}},
    {"PrivateAwayOff", false, {}, {at("192.168.1.2", 4000)}, {at("192.168.1.2", 4000)}},
    {"MappedPrivate", false, {}, {at("::ffff:192.168.1.2", 4000)}, {at("::ffff:192.168.1.2", 4000)}},
    {"UsbTunnelPort", false, {}, {at("127.0.0.1", usb_port)}, {at("127.0.0.1", usb_port)}},
    {"LoopbackOtherPortAwayOn", true, {}, {at("127.0.0.1", usb_port + 1)}, {}},
    {"V6LoopbackAwayOn", true, {}, {at("::1", 4000)}, {}},
    {"AnnouncedOnAnyPort", false, {at("2001:db8::5", 1)}, {at("2001:db8::5", 4000)}, {at("2001:db8::5", 4000)}},
    {"AnnouncedByAnotherDevice", false, {}, {at("2001:db8::9", 4000)}, {}},
    {"MixedKeepsOrder", false, {}, {at("10.0.0.3", 1), at("8.8.8.8", 2), at("10.0.0.2", 3)},
     {at("10.0.0.3", 1), at("10.0.0.2", 3)}},
}), case_name<KnownCase>);

TEST_F(OneNode, IdThatIsNoPublicKeyGetsNoAddresses) {
    protocol::DeviceId::Bytes not_a_key{};
    not_a_key.fill(0xff);  // y above the field's prime
    const protocol::DeviceId id(not_a_key);
    // This private address would be kept for a valid id, so an empty lookup can only come from the
    // id.
    node().add_known_addresses(id, {at("192.168.1.2", 4000)});
    EXPECT_THAT(looked_up(id), IsEmpty());
}

TEST_F(OneNode, LocalRouteJoinsTheKnownAddresses) {
    const auto phone = fake_id(1);
    // The route has no label, but its address still joins the lookup beside the private known one.
    // The public address is dropped as usual.
    node::usb_host(node()).usb_route_changed(phone, std::nullopt, at("192.168.7.7", 7000), {}, false);
    node().add_known_addresses(phone, {at("203.0.113.7", 4000), at("192.168.1.2", 4000)});
    EXPECT_THAT(looked_up(phone), testing::UnorderedElementsAre(at("192.168.7.7", 7000), at("192.168.1.2", 4000)));
}

TEST_F(OneNode, RefreshDropsStoredAddressesNoLongerLocal) {
    const auto phone = pair_device(1, described("Phone", DeviceKind::Phone, "android"));
    // A private address, a public one and a loopback one on a port that is not the USB port. Only
    // the first is still usable when away mode is off.
    const std::vector<store::SocketAddress> stored{{"192.168.1.2:4000"}, {"203.0.113.7:4000"}, {"127.0.0.1:9"}};
    ASSERT_TRUE(node().store().set_last_seen(phone, 1'700'000'123, stored).has_value());

    node().refresh_known_addresses(phone);

    const auto record = node().store().peer(phone);
    // Both layers are checked before the record is read: the store's answer, and whether it holds
    // a peer at all.
    ASSERT_TRUE(record.has_value() && record->has_value());
    // The filtered list is written back to the store as well as passed to the lookup, and the
    // last-seen time stays untouched.
    EXPECT_THAT((*record)->last_addrs, ElementsAre(store::SocketAddress{"192.168.1.2:4000"}));
    EXPECT_EQ((*record)->last_seen, 1'700'000'123);
    EXPECT_THAT(looked_up(phone), ElementsAre(at("192.168.1.2", 4000)));
}

TEST_F(OneNode, NearbyRouteIsPublishedForUnpairedDevicesOncePerLabel) {
    const auto paired = pair_device(1, described("Phone", DeviceKind::Phone, "android"));
    const auto nearby = fake_id(2);
    // Subscribed before the routes change, so the events of the calls below are caught.
    auto events = node().subscribe();

    node().set_peer_route(paired, "Phone");
    node().set_peer_route(nearby, "Tablet");
    node().set_peer_route(nearby, "Tablet");
    node().set_peer_route(nearby, std::nullopt);
    node().set_peer_route(nearby, std::nullopt);

    const auto published = drain<event::NearbyRoute>(events);
    // Five calls give two events: the paired phone publishes none, and repeating a label or its
    // removal adds nothing.
    ASSERT_EQ(published.size(), 2U);
    EXPECT_EQ(published[0], (event::NearbyRoute{"Tablet", nearby}));
    EXPECT_EQ(published[1], (event::NearbyRoute{std::nullopt, nearby}));
}

TEST_F(OneNode, UsbRouteAtNewAddressStopsTheOldRoutesTask) {
    const auto phone = fake_id(1);
    platform::runtime::CancellationToken first;
    platform::runtime::CancellationToken second;
    node::usb_host(node()).usb_route_changed(phone, "Phone", at("127.0.0.1", 6000), first, false);
    // The address is unchanged, so the first token is left alone, but the second one takes its
    // place as the token to cancel later, as the move to port 6001 shows.
    node::usb_host(node()).usb_route_changed(phone, "Phone", at("127.0.0.1", 6000), second, false);
    EXPECT_FALSE(first.is_cancelled()) << "the same address keeps the running task";

    platform::runtime::CancellationToken third;
    node::usb_host(node()).usb_route_changed(phone, "Phone", at("127.0.0.1", 6001), third, false);
    EXPECT_TRUE(second.is_cancelled());
    EXPECT_FALSE(third.is_cancelled());
    EXPECT_EQ(node().routes().local_route(phone), at("127.0.0.1", 6001));
}

TEST_F(OneNode, UsbRouteNeedsLinkAndRoute) {
    const auto phone = fake_id(1);
    // A USB route counts only while both the link and the address are there. The test reaches the
    // "no" answer from each side: first a link without a route, then a route whose link has gone.
    node().routes().set_usb_linked(phone, true);
    EXPECT_FALSE(node().routes().has_usb_route(phone));
    node::usb_host(node()).usb_route_changed(phone, std::nullopt, at("127.0.0.1", 6000), {}, false);
    EXPECT_TRUE(node().routes().has_usb_route(phone));
    node().routes().set_usb_linked(phone, false);
    EXPECT_FALSE(node().routes().has_usb_route(phone));
}

}  // namespace
}  // namespace vellumtide::core::node
