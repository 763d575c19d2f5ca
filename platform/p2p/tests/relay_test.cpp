/*
 * Tests how relay URLs are parsed, then runs pairs of endpoints against local TURN servers. Each
 * endpoint test binds both ends on one io_context, adds relays, and waits for their state before
 * dialling, because a relayed address exists only once the relay has given one. Dial and accept
 * are awaited together, then the selected path is checked and a ping is sent over it.
 * Configurations that drop direct packets make a working session proof that the relay carried it.
 * The log tests also count lines, so that a lasting failure is reported once.
 */
#include "vellumtide/p2p/endpoint.hpp"

#include "relay_support.hpp"
#include "vellumtide/test_support/turn_server.hpp"

#include <gtest/gtest.h>

namespace vellumtide::platform::p2p {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace testing;
using test_support::TurnServer;

// --- relay URLs ----------------------------------------------------------------------------------

struct UrlCase {
    // Becomes the suffix of the gtest name, so it has to be unique and hold letters, digits or
    // underscores.
    std::string name;
    std::string url;
    // When false, the fields below are not compared and the row only needs its URL.
    bool ok;
    std::string server;  // "ip:port" when ok
    std::string username;
    std::string password;
    bool stun_only = false;
};

class RelayUrl : public ::testing::TestWithParam<UrlCase> {};

// The first assertion settles whether parsing should have worked, so a failed parse past that
// point is an expected refusal and only its error is looked at.
TEST_P(RelayUrl, ParsesOrRefuses) {
    const auto& c = GetParam();
    const auto parsed = RelayConfig::parse(c.url);
    ASSERT_EQ(parsed.has_value(), c.ok) << (parsed ? "" : parsed.error().text);
    if (!parsed) {
        EXPECT_EQ(parsed.error().kind, ErrorKind::Invalid);
        // Searches for a prefix of the password because the rows with broken escapes hold
        // "s3cr%zz" and "s3cr%4", where the whole "s3cret" never occurs.
        EXPECT_EQ(parsed.error().text.find("s3cr"), std::string::npos) << "no password in error texts";
        return;
    }
    std::ostringstream server;
    // Asio prints an endpoint as ip:port and puts IPv6 addresses in brackets, which is the form
    // the table uses.
    server << parsed->server;
    EXPECT_EQ(server.str(), c.server);
    EXPECT_EQ(parsed->username, c.username);
    EXPECT_EQ(parsed->password, c.password);
    EXPECT_EQ(parsed->stun_only, c.stun_only);
    // The URL is kept exactly as given, escapes and query included; the last test passes it to
    // remove_relay to name the entry.
    EXPECT_EQ(parsed->url, c.url);
}

// Accepted rows come first. A missing port becomes 3478, and credentials are decoded after
// splitting, so "a%40b:p%3Aw%25" gives the user "a@b" and the password "p:w%". Refused rows cover
// missing credentials, transports other than UDP, host names, ports outside 1 to 65535,
// unspecified and multicast hosts, and escapes that are not two hex digits.
INSTANTIATE_TEST_SUITE_P(
    Settings, RelayUrl,
    ::testing::Values(
        UrlCase{"TurnWithPort", "turn:alice:s3cret@192.0.2.7:3479", true, "192.0.2.7:3479", "alice", "s3cret"},
        UrlCase{"TurnDefaultPort", "turn:alice:s3cret@192.0.2.7", true, "192.0.2.7:3478", "alice", "s3cret"},
        UrlCase{"PercentEncodedCredentials", "turn:a%40b:p%3Aw%25@192.0.2.7", true, "192.0.2.7:3478", "a@b", "p:w%"},
        UrlCase{"Ipv6", "turn:u:p@[2001:db8::1]:5349", true, "[2001:db8::1]:5349", "u", "p"},
        UrlCase{"UdpTransport", "turn:u:p@192.0.2.7?transport=udp", true, "192.0.2.7:3478", "u", "p"},
        UrlCase{"Stun", "stun:192.0.2.9:19302", true, "192.0.2.9:19302", "", "", true},
        UrlCase{"TurnWithoutCredentials", "turn:192.0.2.7", false, "", "", ""},
        UrlCase{"TlsRelay", "turns:u:s3cret@192.0.2.7", false, "", "", ""},
        UrlCase{"TcpTransport", "turn:u:s3cret@192.0.2.7?transport=tcp", false, "", "", ""},
        UrlCase{"HostName", "turn:u:s3cret@relay.example:3478", false, "", "", ""},
        UrlCase{"BadPort", "turn:u:s3cret@192.0.2.7:99999", false, "", "", ""},
        UrlCase{"ZeroPort", "turn:u:s3cret@192.0.2.7:0", false, "", "", ""},
        UrlCase{"UnspecifiedHostAndZeroPort", "turn:u:s3cret@0.0.0.0:0", false, "", "", ""},
        UrlCase{"UnspecifiedHost", "turn:u:s3cret@0.0.0.0:3478", false, "", "", ""},
        UrlCase{"UnspecifiedIpv6Host", "stun:[::]:3478", false, "", "", ""},
        UrlCase{"MulticastHost", "turn:u:s3cret@239.1.2.3", false, "", "", ""},
        UrlCase{"BadEscape", "turn:u:s3cr%zz@192.0.2.7", false, "", "", ""},
        UrlCase{"CutEscape", "turn:u:s3cr%4@192.0.2.7", false, "", "", ""},
        UrlCase{"OtherScheme", "http://192.0.2.7", false, "", "", ""}),
    [](const auto& info) { return info.param.name; });

// --- endpoints whose only way to each other is the relay --------------------------------------------

EndpointConfig relay_only_config() {
    auto config = loopback_config();
    // Direct packets are dropped on arrival: the relay is the one path that works.
    config.testing.relay_only = true;
    return config;
}

// An empty password means the server's own URL, with credentials that work. Any other password is
// put into a URL for the same user and address, so only the password differs. It goes in unescaped
// and must hold no characters that have a meaning in the URL.
RelayConfig relay_of(const TurnServer& server, std::string password = {}) {
    auto url = server.url();
    if (!password.empty()) url = "turn:" + server.options().user + ":" + password + "@" +
                                 server.address().address().to_string() + ":" + std::to_string(server.address().port());
    auto parsed = RelayConfig::parse(url);
    if (!parsed) throw std::runtime_error(parsed.error().text);
    return *parsed;
}

TEST(Relay, SessionComesUpOverTheRelayAndCarriesPingAndFiftyMebibytes) {
    // Declared before the io_context and the endpoints, so it is destroyed after them and is there
    // for as long as they may send to it.
    TurnServer server(TurnServer::Options{});
    asio::io_context io;
    auto pc = bind_or_fail(io, relay_only_config());
    auto phone = bind_or_fail(io, relay_only_config());
    ASSERT_TRUE(pc.add_relay(relay_of(server)));
    ASSERT_TRUE(phone.add_relay(relay_of(server)));
    EXPECT_FALSE(pc.add_relay(relay_of(server))) << "one entry per URL";
    // The coroutine reaches the test's locals through a temporary lambda, which lives until this
    // statement ends, so it has to finish within the call to run.
    run(io, [&]() -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        // EXPECT is used in here because ASSERT contains a plain return, which a coroutine does
        // not allow. Both relays must be ready first, or published_address would find no relayed
        // address to list.
        EXPECT_TRUE(co_await eventually([&] { return relays_ready(pc) && relays_ready(phone); }, 10s));
        // The phone's direct addresses are offered as well, so the dial has to succeed although
        // nothing sent to them gets through.
        auto dial = pc.connect(published_address(phone, phone.local_addresses()), alpn_session, 10s);
        auto accept = phone.accept();
        // The && operator runs both and waits for both. A failed dial comes back as a value and
        // not as an exception, so it does not cancel the accept.
        auto [dialled, accepted] = co_await (std::move(dial) && std::move(accept));
        if (!dialled || !accepted) {
            // If both sides failed, the dialler's error is the one shown.
            ADD_FAILURE() << "no session: " << (dialled ? accepted.error().text : dialled.error().text);
            co_return;
        }
        // Each end has its own allocation on the same server, so both must name that server as
        // their relay.
        for (auto* connection : {&*dialled, &*accepted}) {
            const auto path = selected_path(*connection);
            EXPECT_TRUE(path && path->type == PathType::Relay && path->relay == server.address());
        }
        // Run together because ping does not finish until the other side has read it and sent its
        // answer.
        auto [pinged, answered] = co_await (ping(*dialled) && answer_ping(*accepted));
        EXPECT_TRUE(pinged && answered);
        const std::uint64_t total = 50ull << 20;
        // stream_bytes yields 0 if sending failed and the offset of the first wrong byte if the
        // content differs, so equality means that all 52428800 bytes arrived intact and in order.
        EXPECT_EQ(co_await stream_bytes(*dialled, *accepted, total), total);
        // Read again because the selected path could have changed during the transfer.
        const auto path = selected_path(*dialled);
        EXPECT_TRUE(path && path->type == PathType::Relay) << "no direct path can work here";
    }(), 240s);
}

// A relay on this host has its allocations on a loopback address, but what reaches one goes on to
// the allocation's owner, wherever that is, over links of their own size. Neither end of a path
// through one sends more than an Ethernet path takes, whichever end holds the allocation, and the
// connection carries streams both ways.
struct AllocationCase {
    std::string name;
    // The acceptor holds the allocation and the dialler, with no relay, sends to it; else the
    // dialler's relay carries the dial, so the acceptor hears it from the dialler's allocation.
    bool acceptor_holds;
};

class LoopbackAllocation : public ::testing::TestWithParam<AllocationCase> {};

TEST_P(LoopbackAllocation, KeepsEthernetSizeAndCarriesStreamsBothWays) {
    // An Ethernet frame's 1500 bytes less 40 for the IPv6 header and 8 for UDP.
    constexpr std::uint64_t ethernet_payload = 1452;
    const bool acceptor_holds = GetParam().acceptor_holds;
    TurnServer server(TurnServer::Options{});
    asio::io_context io;
    // The end holding the allocation takes only what the relay brings; the other is not on it.
    auto pc = bind_or_fail(io, acceptor_holds ? loopback_config() : relay_only_config());
    auto phone = bind_or_fail(io, acceptor_holds ? relay_only_config() : loopback_config());
    // The only end that is given a relay; the other must cope with the allocation as a plain
    // address.
    Endpoint& holder = acceptor_holds ? phone : pc;
    ASSERT_TRUE(holder.add_relay(relay_of(server)));
    run(io, [&]() -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        EXPECT_TRUE(co_await eventually([&] { return relays_ready(holder); }, 10s));
        // front() is valid because the holder was given exactly one relay. The address is copied
        // out, as relays() may return a temporary list.
        const auto allocation = holder.relays().front().relayed;
        if (!allocation) {
            ADD_FAILURE() << "no allocation";
            co_return;
        }
        // The size checks below mean something only if the allocation really is on loopback, where
        // larger packets would fit.
        EXPECT_TRUE(allocation->address().is_loopback());
        // Without a relay of its own the PC sends to the phone's allocation directly; with one, the
        // phone's own address is reached through it.
        const PeerAddress to = acceptor_holds ? PeerAddress{phone.public_key(), {}, {*allocation}}
                                              : PeerAddress{phone.public_key(), {}, phone.local_addresses()};
        // In both cases the direct list is empty and the address is given as a relayed one: the
        // phone's allocation if the phone holds it, else the phone's own addresses, to be reached
        // through the PC's relay.
        auto dial = pc.connect(to, alpn_session, 10s);
        auto accept = phone.accept();
        auto [dialled, accepted] = co_await (std::move(dial) && std::move(accept));
        if (!dialled || !accepted) {
            ADD_FAILURE() << "no session: " << (dialled ? accepted.error().text : dialled.error().text);
            co_return;
        }
        // The end that does not hold the allocation sends to it as to any direct address.
        const auto sender_path = selected_path(acceptor_holds ? *dialled : *accepted);
        EXPECT_TRUE(sender_path && sender_path->type == PathType::Direct && sender_path->address == *allocation);
        auto [pinged, answered] = co_await (ping(*dialled) && answer_ping(*accepted));
        EXPECT_TRUE(pinged && answered);
        const std::uint64_t total = 4ull << 20;
        // Traffic in both directions gives each end reason to send full packets before the sizes
        // are read.
        co_await expect_streams_both_ways(*dialled, *accepted, total);
        for (auto* connection : {&*dialled, &*accepted}) {
            EXPECT_LE(connection->stats().largest_tx_packet, ethernet_payload);
            // Strictly less, since a datagram shares its packet with a header and a tag. A
            // connection that reports no datagram size counts as 0 and passes.
            EXPECT_LT(connection->max_datagram_size().value_or(0), ethernet_payload);
            EXPECT_FALSE(connection->close_reason());
        }
    }(), 120s);
}

INSTANTIATE_TEST_SUITE_P(Relay, LoopbackAllocation,
                         ::testing::Values(AllocationCase{"AcceptorHoldsIt", true},
                                           AllocationCase{"DiallerHoldsIt", false}),
                         [](const auto& info) { return info.param.name; });

TEST(Relay, RefusedCredentialsAreLoggedOnceAndTheOtherRelayCarries) {
    TurnServer good(TurnServer::Options{});
    TurnServer refusing(TurnServer::Options{});
    // Has to come before the endpoints, so that it takes their first lines and outlives them when
    // the test ends.
    LogCapture log;
    asio::io_context io;
    auto pc = bind_or_fail(io, relay_only_config());
    auto phone = bind_or_fail(io, relay_only_config());
    // The refusing relay is added first because the checks below expect it at index 0 and the
    // working one at index 1.
    ASSERT_TRUE(pc.add_relay(relay_of(refusing, "wrong-secret")));
    ASSERT_TRUE(pc.add_relay(relay_of(good)));
    ASSERT_TRUE(phone.add_relay(relay_of(good)));
    run(io, [&]() -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        EXPECT_TRUE(co_await eventually(
            [&] {
                const auto relays = pc.relays();
                // Waits for the refusal as well as for readiness, so the line counted below has
                // had its cause.
                return relays.size() == 2 && relays[0].failure == "credentials refused" && relays[1].ready &&
                       relays_ready(phone);
            },
            10s));
        // Asked again after a network change, refused again: no second line.
        pc.network_changed();
        // The condition never holds, so this is a plain wait of 300 ms, long enough for a second
        // refusal to show up in the log. The false it returns is expected and ignored.
        co_await eventually([] { return false; }, 300ms);
        const auto refused = log.lines_with("relay unusable");
        EXPECT_EQ(refused.size(), 1u);
        // The failed EXPECT above does not stop the coroutine, and refused[0] must not be read
        // from an empty list.
        if (refused.empty()) co_return;
        EXPECT_NE(refused[0].find("credentials refused"), std::string::npos);
        EXPECT_EQ(refused[0].find("wrong-secret"), std::string::npos) << "the password is never logged";

        // Found by key through a lookup that knows the phone's relayed address.
        pc.lookups().push_back(
            std::make_shared<RelayedLookup>(phone.public_key(), published_address(phone, {}).relayed));
        // The address holds only the key, which leaves the lookup added above as the source of the
        // phone's relayed address.
        auto dial = pc.connect(PeerAddress{phone.public_key(), {}, {}}, alpn_session, 10s);
        auto accept = phone.accept();
        auto [dialled, accepted] = co_await (std::move(dial) && std::move(accept));
        if (!dialled || !accepted) {
            ADD_FAILURE() << "no session: " << (dialled ? accepted.error().text : dialled.error().text);
            co_return;
        }
        const auto path = selected_path(*dialled);
        // Naming the good server shows that the refused relay, though first in the list, was
        // passed over.
        EXPECT_TRUE(path && path->relay == good.address());
        auto [pinged, answered] = co_await (ping(*dialled) && answer_ping(*accepted));
        EXPECT_TRUE(pinged && answered);
    }(), 60s);
}

TEST(Relay, RelayGoingDownIsLoggedOnceAndDirectPathsCarryOn) {
    auto server = std::make_unique<TurnServer>(TurnServer::Options{});
    LogCapture log;
    asio::io_context io;
    // Both ends accept direct packets here, unlike in the relay-only tests, so losing the relay
    // must not prevent a session.
    auto pc = bind_or_fail(io, loopback_config());
    auto phone = bind_or_fail(io, loopback_config());
    ASSERT_TRUE(pc.add_relay(relay_of(*server)));
    run(io, [&]() -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        EXPECT_TRUE(co_await eventually([&] { return relays_ready(pc); }, 10s));
        // Counted before the server stops, so the line belongs to the first allocation.
        EXPECT_EQ(log.lines_with("relay ready").size(), 1u);
        server->stop();
        // A refresh after a network change finds the server gone.
        pc.network_changed();
        // The limit is longer than elsewhere because silence is noticed only after the requests
        // have gone unanswered. The failed relay stays in the list, so index 0 remains valid.
        EXPECT_TRUE(co_await eventually([&] { return !pc.relays()[0].failure.empty(); }, 20s));
        EXPECT_EQ(pc.relays()[0].failure, "no answer from the server");
        EXPECT_EQ(log.lines_with("relay unusable").size(), 1u);

        // The phone never had a relay, so its address offers nothing but direct paths.
        auto dial = pc.connect(address_of(phone), alpn_session, 10s);
        auto accept = phone.accept();
        auto [dialled, accepted] = co_await (std::move(dial) && std::move(accept));
        if (!dialled || !accepted) {
            ADD_FAILURE() << "no session: " << (dialled ? accepted.error().text : dialled.error().text);
            co_return;
        }
        auto [pinged, answered] = co_await (ping(*dialled) && answer_ping(*accepted));
        EXPECT_TRUE(pinged && answered);
        // A failed relay keeps its entry until it is removed by URL, and removing it must leave
        // the list empty.
        EXPECT_TRUE(pc.remove_relay(pc.relays()[0].url));
        EXPECT_TRUE(pc.relays().empty());
    }(), 60s);
}

}  // namespace
}  // namespace vellumtide::platform::p2p
