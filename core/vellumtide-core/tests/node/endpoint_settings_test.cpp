/*
 * Covers three steps of setting up the node's endpoint: text settings become transport tuning and
 * a log line, away mode and remembered ports become a socket plan, and the configured lookup
 * factories are run against an endpoint. The first two are table-driven and open no sockets. The
 * lookup tests bind a real endpoint on loopback and judge the result by what its lookup list
 * resolves.
 */
#include "vellumtide/core/node/endpoint_settings.hpp"

#include "vellumtide/p2p/endpoint.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace vellumtide::core::node {
namespace {

namespace asio = boost::asio;
namespace p2p = platform::p2p;
using udp = asio::ip::udp;

struct TransportCase {
    std::string name;
    std::optional<std::string_view> congestion;
    // Raw setting text in MiB, with nullopt for a setting that is absent; parsing has to cope with
    // signs and useless values.
    std::optional<std::string_view> window_mb;
    std::string fields;
    // GoogleTest finds this through argument-dependent lookup, so a failing case is reported by
    // its name instead of as a dump of bytes.
    friend void PrintTo(const TransportCase& c, std::ostream* os) { *os << c.name; }
};

class TransportLog : public testing::TestWithParam<TransportCase> {};

// The line names the controller as asked; the stack runs its newest BBR for "Bbr3".
TEST_P(TransportLog, NamesTheAskedControllerAndWindows) {
    const auto& c = GetParam();
    // The window setting gives the stream window and the connection window is twice that: "+8"
    // becomes 8 * 1048576 = 8388608 and 16777216. Both an absent setting and "0" end at 16 MiB and
    // 32 MiB.
    const auto tuning = p2p::TransportTuning::parse(c.congestion, c.window_mb);
    EXPECT_EQ(transport_log_fields(tuning), c.fields);
    const auto config = transport_config(tuning);
    EXPECT_EQ(config.tuning, tuning);
    // The timeouts are the same whatever the tuning. Keep-alives at 5 s leave room for three
    // intervals within the 15 s idle limit, so one lost packet does not end a quiet connection.
    EXPECT_EQ(config.idle_timeout, std::chrono::seconds(15));
    EXPECT_EQ(config.keep_alive, std::chrono::seconds(5));
}

// Controller names are matched without regard to case or surrounding spaces, and an unknown name
// falls back to NewReno instead of failing.
const TransportCase transport_cases[] = {
    {"Unset", std::nullopt, std::nullopt, "congestion=NewReno stream_window=16777216 connection_window=33554432"},
    {"Bbr3WithSpaces", " BBR3 ", std::nullopt, "congestion=Bbr3 stream_window=16777216 connection_window=33554432"},
    {"CubicAndWindow", "cubic", "+8", "congestion=Cubic stream_window=8388608 connection_window=16777216"},
    {"UnknownKeepsNewReno", "vegas", "0", "congestion=NewReno stream_window=16777216 connection_window=33554432"},
};
INSTANTIATE_TEST_SUITE_P(Tuning, TransportLog, testing::ValuesIn(transport_cases),
                         [](const auto& info) { return info.param.name; });

struct SocketCase {
    std::string name;
    bool away_mode;
    // nullopt means no ports were chosen at all; a value with an empty second port means that only
    // IPv4 was bound before.
    std::optional<RememberedPorts> chosen;
    bool ipv6_host;
    SocketPlan plan;
    friend void PrintTo(const SocketCase& c, std::ostream* os) { *os << c.name; }
};

class Sockets : public testing::TestWithParam<SocketCase> {};

TEST_P(Sockets, FollowAwayModeAndChosenPorts) {
    const auto& c = GetParam();
    // An empty IPv6 address models a host without that family, for which the plan must hold no
    // second socket even in away mode.
    const auto v6 = c.ipv6_host ? std::optional(asio::ip::address_v6::any()) : std::nullopt;
    EXPECT_EQ(plan_sockets(c.away_mode, c.chosen, asio::ip::address_v4::any(), v6), c.plan);
}

// Port 0 leaves the choice of a free port to the operating system.
udp::endpoint v4(std::uint16_t port) { return udp::endpoint(asio::ip::address_v4::any(), port); }
udp::endpoint v6(std::uint16_t port) { return udp::endpoint(asio::ip::address_v6::any(), port); }

// A second socket needs both away mode and an IPv6 host. Once ports were chosen it also needs a
// remembered IPv6 port: {5000, nullopt} stays IPv4 only, whereas nothing chosen gives v4(0) and
// v6(0).
const SocketCase socket_cases[] = {
    {"AwayOffNothingChosen", false, std::nullopt, true, {v4(0), std::nullopt}},
    // The remembered IPv6 port is dropped: only the IPv4 one is bound, and so remembered next.
    {"AwayOffBothChosen", false, RememberedPorts{5000, 5001}, true, {v4(5000), std::nullopt}},
    {"AwayOnNothingChosen", true, std::nullopt, true, {v4(0), v6(0)}},
    {"AwayOnIpv4Chosen", true, RememberedPorts{5000, std::nullopt}, true, {v4(5000), std::nullopt}},
    {"AwayOnBothChosen", true, RememberedPorts{5000, 5001}, true, {v4(5000), v6(5001)}},
    {"AwayOnWithoutIpv6", true, std::nullopt, false, {v4(0), std::nullopt}},
};
INSTANTIATE_TEST_SUITE_P(Bind, Sockets, testing::ValuesIn(socket_cases),
                         [](const auto& info) { return info.param.name; });

class InternetLookups : public testing::Test {
protected:
    void SetUp() override {
        p2p::EndpointConfig config;
        // Loopback with port 0 keeps the test off the network and lets several runs bind at the
        // same time.
        config.ipv4 = udp::endpoint(asio::ip::address_v4::loopback(), 0);
        config.ipv6.reset();
        auto bound = p2p::Endpoint::bind(io.get_executor(), config);
        // A fatal failure in SetUp keeps the test body from running, so the bodies may dereference
        // endpoint without a check.
        ASSERT_TRUE(bound.has_value()) << bound.error().text;
        endpoint.emplace(std::move(*bound));
    }

    /// A lookup that knows one address for every key, so the list's order shows in what it resolves.
    static InternetLookupFactory answering(std::uint16_t port) {
        // The port is captured by value because the factory is called after answering() has
        // returned.
        return [port]() -> std::expected<std::shared_ptr<const p2p::AddressLookup>, RequestError> {
            class Fixed final : public p2p::AddressLookup {
            public:
                explicit Fixed(std::uint16_t p) : m_port(p) {}
                std::vector<udp::endpoint> addresses(const p2p::PublicKey&) const override {
                    return {udp::endpoint(asio::ip::address_v4::loopback(), m_port)};
                }

            private:
                std::uint16_t m_port;
            };
            return std::make_shared<Fixed>(port);
        };
    }
    static InternetLookupFactory failing() {
        return []() -> std::expected<std::shared_ptr<const p2p::AddressLookup>, RequestError> {
            return std::unexpected(RequestError::network("no DNS service"));
        };
    }
    std::vector<std::uint16_t> resolved_ports() {
        std::vector<std::uint16_t> ports;
        // A default key is enough here, since Fixed ignores the key it is asked for.
        for (const auto& address : endpoint->lookups().resolve(p2p::PublicKey{})) {
            ports.push_back(address.port());
        }
        return ports;
    }

    // Must stay declared before endpoint: members are destroyed in reverse order, and the endpoint
    // was bound on this context's executor.
    asio::io_context io;
    std::optional<p2p::Endpoint> endpoint;
};

TEST_F(InternetLookups, NoneConfiguredAddsNothing) {
    ASSERT_TRUE(add_internet_lookups(*endpoint, InternetServices{}).has_value());
    EXPECT_EQ(endpoint->lookups().size(), 0U);
}

TEST_F(InternetLookups, JoinInOrderAndStopAtTheFirstThatFails) {
    InternetServices services;
    // The failing factory sits third so that both sides of it show: 1001 and 1002 stay registered,
    // with no rollback, and 1003 is not added although its factory would succeed.
    services.lookups = {answering(1001), answering(1002), failing(), answering(1003)};
    const auto added = add_internet_lookups(*endpoint, services);
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(added.error().message(), "network error: no DNS service");
    EXPECT_EQ(resolved_ports(), (std::vector<std::uint16_t>{1001, 1002}));
}

TEST_F(InternetLookups, ClosedEndpointGetsNone) {
    endpoint->close(0, "test");
    InternetServices services;
    services.lookups = {answering(1001)};
    const auto added = add_internet_lookups(*endpoint, services);
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(added.error().kind(), RequestError::Kind::Network);
    EXPECT_EQ(endpoint->lookups().size(), 0U);
}

}  // namespace
}  // namespace vellumtide::core::node
