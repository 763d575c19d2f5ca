/*
 * Checks how away mode decides whether a phone may be reached over the internet. The table asks a
 * node about sessions over a fake link with fixed paths: with away mode off, a connection is
 * allowed only with some sign that the phone is near, such as a private path, a USB tunnel or an
 * announced address. Further tests look at which stored addresses a lookup returns, and at which
 * ones a real dial sends packets to. The reconnect switch is tested here too, and the dial test
 * turns it off so that the node makes no dials of its own.
 */
#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/node/usb_service.hpp"
#include "vellumtide/core/session/host.hpp"

#include "node_fixture.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

namespace vellumtide::core::node {
namespace {

using namespace testing_support;
using boost::asio::ip::udp;
using protocol::DeviceKind;
using session::LinkPath;

// Works for any case type with a name field, which has to be unique and made of letters, digits
// and underscores to serve as a test name.
template <typename Case>
std::string case_name(const testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

/// A connection that only reports its paths and records its close.
class PathsLink final : public session::Link {
public:
    explicit PathsLink(std::vector<LinkPath> paths) : m_paths(std::move(paths)) {}
    boost::asio::awaitable<std::expected<session::StreamPair, session::LinkError>> open_bi() override {
        // Streams and datagrams all fail at once, so a session can be built on this link but
        // nothing can travel over it.
        co_return std::unexpected(session::LinkError{"connection lost"});
    }
    boost::asio::awaitable<std::expected<session::StreamPair, session::LinkError>> accept_bi() override {
        co_return std::unexpected(session::LinkError{"connection lost"});
    }
    std::expected<void, session::LinkError> send_datagram(std::span<const std::uint8_t>) override {
        return std::unexpected(session::LinkError{"connection lost"});
    }
    boost::asio::awaitable<std::expected<std::vector<std::uint8_t>, session::LinkError>> read_datagram() override {
        co_return std::unexpected(session::LinkError{"connection lost"});
    }
    void close(std::uint64_t, std::string reason) override { m_reason = reason; }
    std::optional<std::string> close_reason() const override { return m_reason; }
    // Doesn't wait for a close: it returns at once, with an empty reason if close() was not
    // called.
    boost::asio::awaitable<std::string> closed() override { co_return m_reason.value_or(""); }
    std::optional<std::chrono::nanoseconds> rtt() const override { return std::nullopt; }
    std::uint64_t received_bytes() const override { return 0; }
    std::vector<LinkPath> paths() const override { return m_paths; }

private:
    std::vector<LinkPath> m_paths;
    std::optional<std::string> m_reason;
};

constexpr std::uint16_t usb_port = 5000;

// The last two fields have defaults, so a row names them only when the phone has announced an
// address or has a known route.
struct AllowedCase {
    std::string name;
    bool away;
    std::vector<LinkPath> paths;
    bool allowed;
    std::vector<udp::endpoint> announced = {};
    std::optional<udp::endpoint> route = {};
};

class ConnectionAllowed : public OneNode, public testing::WithParamInterface<AllowedCase> {};

TEST_P(ConnectionAllowed, UnderTheAwayModeRule) {
    const auto& c = GetParam();
    const auto phone = fake_id(1);
    // The node is brought into the row's state before the session exists: the tunnel's port, away
    // mode, then what is known of the phone. The rule reads all of this when it is asked.
    node::usb_host(node()).set_usb_port(usb_port, true);
    node().set_away_mode(c.away);
    announce(phone, c.announced);
    if (c.route) {
        node::usb_host(node()).usb_route_changed(phone, std::nullopt, *c.route, {}, false);
    }
    // The session is built by hand and not by a dial, so its paths are exactly those of the row.
    auto created = session::Session::create(session::Session::Config{
        .link = std::make_shared<PathsLink>(c.paths),
        .peer = phone,
        .cancel = {},
        .clock = &platform::runtime::steady_clock(),
        .routes = std::make_shared<session::LocalRoutes>(),
        .tasks = nullptr});
    EXPECT_EQ(session_host(node()).connection_allowed(*created.session), c.allowed);
}

// One private path is enough to allow a connection, even if it isn't the selected one, but a
// relay's private address is no such sign. Loopback is allowed with the tunnel's port. The
// announced address has port 1 and the path port 4000, so only the address is compared. The known
// route differs from the path altogether, and having it is enough.
INSTANTIATE_TEST_SUITE_P(Table, ConnectionAllowed, testing::ValuesIn(std::vector<AllowedCase>{
    {"PublicAwayOff", false, {{"203.0.113.7", 4000, false, true}}, false},
    {"PublicAwayOn", true, {{"203.0.113.7", 4000, false, true}}, true},
    {"PrivateAwayOff", false, {{"192.168.1.2", 4000, false, true}}, true},
    {"SecondPathPrivate", false, {{"203.0.113.7", 4000, false, true}, {"10.0.0.2", 4000, false, false}}, true},
    // A private address the phone announced from behind its own NAT, never answered at: no sign of a LAN.
    {"SecondPathPrivateUnproven", false,
     {{"203.0.113.7", 4000, false, true}, {"10.0.0.2", 4000, false, false, false}}, false},
    {"RelaySelectedPrivateCandidate", false, {{"10.99.0.1", 49152, true, true}, {"192.168.2.2", 4000, false, false, false}},
     false},
    {"RelayOnlyAwayOff", false, {{"", 0, true, true}}, false},
    {"RelayOnlyAwayOn", true, {{"", 0, true, true}}, true},
    {"UsbTunnel", false, {{"127.0.0.1", usb_port, false, true}}, true},
    {"AnnouncedPublic", false, {{"2001:db8::5", 4000, false, true}}, true, {at("2001:db8::5", 1)}},
    {"KnownLocalRoute", false, {{"203.0.113.7", 4000, false, true}}, true, {}, at("192.168.9.9", 7000)},
}), case_name<AllowedCase>);

TEST_F(OneNode, ReconnectSwitchIsStoredOnlyWhenItChanges) {
    const auto phone = pair_device(1, described("Phone", DeviceKind::Phone, "android"));
    // Subscribed after the pairing and before the first change, so the events drained below come
    // from the switch alone.
    auto events = node().subscribe();

    ASSERT_TRUE(node().set_reconnect(phone, true).has_value());
    auto stored = node().store().peer_toggle(phone, "reconnect");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, std::nullopt) << "on is the default: nothing is written";
    EXPECT_TRUE(drain<event::PeerReconnect>(events).empty());

    ASSERT_TRUE(node().set_reconnect(phone, false).has_value());
    // The second call repeats the stored value and must be silent. ElementsAre then finds exactly
    // one event for the two calls.
    ASSERT_TRUE(node().set_reconnect(phone, false).has_value());
    stored = node().store().peer_toggle(phone, "reconnect");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, false);
    EXPECT_THAT(drain<event::PeerReconnect>(events), testing::ElementsAre(event::PeerReconnect{false, phone}));

    // A device that was never paired has no entry to change, so the call fails and says why.
    const auto stranger = node().set_reconnect(fake_id(2), false);
    ASSERT_FALSE(stranger.has_value());
    EXPECT_EQ(stranger.error().kind(), RequestError::Kind::NotPaired);
}

TEST_F(OneNode, AwayModeDecidesWhichStoredAddressesAreDialled) {
    const auto phone = pair_device(1, described("Phone", DeviceKind::Phone, "android"));
    // One public and one private address are stored. The store keeps both whatever the mode is,
    // and the rule is applied when they are looked up. That is why the public one comes back later
    // without being stored again.
    const std::vector<store::SocketAddress> stored{{"203.0.113.7:4000"}, {"192.168.1.2:4000"}};
    ASSERT_TRUE(node().store().set_last_seen(phone, 1'700'000'000, stored).has_value());

    node().set_away_mode(false);
    EXPECT_THAT(looked_up(phone), testing::ElementsAre(at("192.168.1.2", 4000)));
    node().set_away_mode(true);
    EXPECT_THAT(looked_up(phone), testing::UnorderedElementsAre(at("203.0.113.7", 4000), at("192.168.1.2", 4000)));
    EXPECT_TRUE(node().away_mode());
}

/// A UDP socket on this machine where nothing answers: the first packets of a dial to it land here.
class SilentAddress {
public:
    // Without this, receive() in reached() would wait for a packet on an empty socket, and a test
    // that expects none would hang.
    SilentAddress() { m_socket.non_blocking(true); }
    [[nodiscard]] std::uint16_t port() const { return m_socket.local_endpoint().port(); }
    /// Whether packets arrived since the last call; they are read away.
    [[nodiscard]] bool reached() {
        bool any = false;
        std::array<std::uint8_t, 2048> packet{};
        boost::system::error_code error;
        while (true) {
            (void)m_socket.receive(boost::asio::buffer(packet), 0, error);
            // An empty socket reports an error instead of waiting, and that ends the loop. By then
            // all waiting packets have been read, so the next call tells only of later ones.
            if (error) {
                return any;
            }
            any = true;
        }
    }

private:
    // Has to stand before the socket, which is built from it and must be destroyed first.
    boost::asio::io_context m_io;
    // Port 0 lets the system pick a free port, so several of these can exist at once and differ
    // only by port.
    udp::socket m_socket{m_io, udp::endpoint(boost::asio::ip::address_v4::loopback(), 0)};
};

// The endpoint sends a dial's first packets before the dial can end, so once `dial` returned, every address it
// was asked to reach holds them.
TEST(AwayModeDial, StoredAddressesAreDialledOnlyAsTheRuleAllows) {
    auto rt = platform::runtime::Runtime::start();
    ASSERT_TRUE(rt.has_value());
    test_support::TestNodeOptions options;
    // No dial here can succeed, so each one lasts until this limit. A short one keeps the four
    // dials quick.
    options.connect_limit = std::chrono::milliseconds(300);
    auto pc = test_support::TestNode::create(**rt, options);
    ASSERT_TRUE(pc.has_value()) << pc.error();
    auto& node = (*pc)->node();
    const auto phone = fake_id(1);
    ASSERT_TRUE(node.store().save_peer(phone, described("Phone", DeviceKind::Phone, "android"), 1).has_value());
    // The reconnect loop parks: every dial here is the test's own.
    ASSERT_TRUE(node.store().set_peer_toggle(phone, "reconnect", false).has_value());

    // Sending to 0.0.0.0 reaches this machine on Linux, yet it is no local address: it stands in for one on the
    // internet. A loopback address is a phone's only through a USB tunnel.
    SilentAddress internet;
    // This and the tunnel's socket are both on 127.0.0.1. Only the port given to set_usb_port
    // makes one of them a way to the phone.
    SilentAddress loopback;
    SilentAddress tunnel;
    node::usb_host(node).set_usb_port(tunnel.port(), true);
    const std::vector<store::SocketAddress> stored{{"0.0.0.0:" + std::to_string(internet.port())},
                                                   {"127.0.0.1:" + std::to_string(loopback.port())},
                                                   {"127.0.0.1:" + std::to_string(tunnel.port())}};
    ASSERT_TRUE(node.store().set_last_seen(phone, 1'700'000'000, stored).has_value());
    node.start_reconnecting();

    // Blocks until the dial has failed, so its first packets have arrived when the sockets are
    // looked at.
    const auto dial = [&] {
        const auto result = (*rt)->block_on(node.dial(phone));
        EXPECT_FALSE(result.has_value()) << "nothing answers";
    };
    dial();
    // This address is allowed in either mode, so packets here prove that the dial did send.
    // Without that, the two checks for silence below would also pass if nothing had been dialled.
    EXPECT_TRUE(tunnel.reached());
    EXPECT_FALSE(internet.reached()) << "started with away mode off";
    EXPECT_FALSE(loopback.reached());

    node.set_away_mode(true);
    // The stored list is the same as before and the node isn't restarted: the switch alone has to
    // open the internet address.
    dial();
    EXPECT_TRUE(tunnel.reached());
    EXPECT_TRUE(internet.reached()) << "away mode on";
    // Away mode opens the internet, not this machine: a loopback port that is no tunnel stays
    // closed in both modes.
    EXPECT_FALSE(loopback.reached());

    node.set_away_mode(false);
    // The earlier checks read away the packets of the previous dial, so anything found now was
    // sent after away mode went off.
    dial();
    EXPECT_TRUE(tunnel.reached());
    EXPECT_FALSE(internet.reached()) << "away mode off again";
    EXPECT_FALSE(loopback.reached());

    // Addresses the host gives follow the same rule.
    node.routes().set_known_addresses(phone, {udp::endpoint(boost::asio::ip::address_v4::any(), internet.port())});
    dial();
    EXPECT_TRUE(tunnel.reached());
    EXPECT_FALSE(internet.reached()) << "given, away mode off";
}

}  // namespace
}  // namespace vellumtide::core::node
