/*
 * Checks which addresses a node offers to its peers and which lookup services its settings switch
 * on. The address tests call local_candidates with plain values for the relays' states, the bound
 * sockets and the machine's interfaces, so they need no network. The settings tests pass each case
 * to add_addressing, then call the factories it left in the services and tell the resulting
 * lookups apart by their type. Order matters in both halves: addresses and lookups are compared as
 * lists, not as sets.
 */
#include "vellumtide/core/node/addressing_services.hpp"

#include "vellumtide/addressing/resolver.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace vellumtide::core::node {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;

udp::endpoint at(const char* ip, std::uint16_t port) { return {asio::ip::make_address(ip), port}; }

// Only the URL is set. The relay counts as not ready, and without addresses, until a test says
// otherwise.
platform::p2p::RelayStatus relay(std::string url) {
    platform::p2p::RelayStatus status;
    status.url = std::move(url);
    return status;
}

TEST(LocalCandidates, PublishesReachableAddressesAndNoRelayCredentials) {
    // The loopback address and the link-local fe80::1 must not be published, since another machine
    // can't reach this one by them alone.
    const std::vector<asio::ip::address> interfaces{
        asio::ip::make_address("127.0.0.1"), asio::ip::make_address("192.168.1.20"),
        asio::ip::make_address("fe80::1"),   asio::ip::make_address("2001:db8::20"),
        asio::ip::make_address("198.51.100.20")};
    const auto candidates = local_candidates(
        {relay("turn:relay.example.net:3478"), relay("turns:user:p%40ss@relay2.example.net:5349"),
         relay("stun:192.0.2.9")},
        {at("0.0.0.0", 4000), at("::", 4001), at("10.0.0.5", 4002), at("0.0.0.0", 4000)}, interfaces);
    // The user name and password are cut out of the second URL, and the STUN server is left out
    // because it relays nothing.
    EXPECT_EQ(candidates.relays,
              (std::vector<std::string>{"turn:relay.example.net:3478", "turns:relay2.example.net:5349"}));
    EXPECT_TRUE(candidates.relayed.empty()) << "no relay is ready";
    EXPECT_EQ(candidates.direct, (std::vector<udp::endpoint>{at("192.168.1.20", 4000), at("198.51.100.20", 4000),
                                                             at("2001:db8::20", 4001), at("10.0.0.5", 4002)}));
}

TEST(LocalCandidates, ReadyRelaysGiveTheAllocationAndThePublicAddress) {
    auto ready = relay("turn:u:p@203.0.113.1");
    ready.ready = true;
    ready.relayed = at("203.0.113.1", 49152);
    ready.reflexive = at("198.51.100.30", 61000);
    auto stun = relay("stun:203.0.113.2");
    stun.ready = true;
    stun.reflexive = at("198.51.100.30", 61000);  // the same public address twice is published once
    auto failed = relay("turn:u:p@203.0.113.3");
    failed.relayed = at("203.0.113.3", 49152);  // left from before it failed
    const auto candidates = local_candidates({ready, stun, failed}, {at("192.168.1.20", 4000)}, {});
    // A relay that isn't ready keeps its place among the relay URLs but gives no relayed address,
    // even though an old one is still in its status.
    EXPECT_EQ(candidates.relays, (std::vector<std::string>{"turn:203.0.113.1", "turn:203.0.113.3"}));
    EXPECT_EQ(candidates.relayed, std::vector<udp::endpoint>{at("203.0.113.1", 49152)});
    EXPECT_EQ(candidates.direct, (std::vector<udp::endpoint>{at("192.168.1.20", 4000), at("198.51.100.30", 61000)}))
        << "local addresses first, then the public one";
}

TEST(LocalCandidates, ASocketBoundToLoopbackIsReachedThere) {
    // The socket listens on loopback alone, so the interface's address is not offered with its
    // port: nothing would answer there.
    const auto candidates = local_candidates({}, {at("127.0.0.1", 4000)}, {asio::ip::make_address("192.168.1.20")});
    EXPECT_EQ(candidates.direct, std::vector<udp::endpoint>{at("127.0.0.1", 4000)});
}

struct SettingsCase {
    std::string name;
    AddressingSettings settings;
    std::vector<std::string> built;  ///< "publisher", "https", "dns" in list order
};

// Test names must be unique and made of letters, digits and underscores, so the same holds for the
// name of each case.
std::string case_name(const testing::TestParamInfo<SettingsCase>& info) { return info.param.name; }

class AddressingLookups : public testing::TestWithParam<SettingsCase> {};

TEST_P(AddressingLookups, FollowTheSettingsInListOrder) {
    asio::io_context io;
    InternetServices services;
    AddressingContext context;
    context.executor = io.get_executor();
    context.clock = &platform::runtime::steady_clock();
    context.candidates = [] { return platform::addressing::Candidates{}; };
    add_addressing(services, GetParam().settings, std::move(context));
    std::vector<std::string> built;
    // The services hold factories and not finished lookups. Each one is run here, while the
    // io_context behind its executor is still alive, and it may fail.
    for (const auto& make : services.lookups) {
        auto lookup = make();
        ASSERT_TRUE(lookup.has_value()) << lookup.error().message();
        if (dynamic_cast<const platform::addressing::DnsPublisher*>(lookup->get())) {
            built.push_back("publisher");
        } else if (const auto* resolver = dynamic_cast<const platform::addressing::RecordResolver*>(lookup->get())) {
            // Both kinds of resolver have the same type, so only the name can tell https from dns.
            built.push_back(resolver->name());
        }
    }
    EXPECT_EQ(built, GetParam().built);
    // The callback for changed addresses has to be there exactly when the settings are not empty.
    EXPECT_EQ(services.candidates_changed != nullptr, !GetParam().settings.empty());
}

const AddressingSettings full{"away.test", "192.0.2.53", "update-key", "c2VjcmV0", "https://dns.away.test/q"};

INSTANTIATE_TEST_SUITE_P(
    AddressingServices, AddressingLookups,
    testing::Values(SettingsCase{"Empty", {}, {}},
                    SettingsCase{"Everything", full, {"publisher", "https", "dns"}},
                    SettingsCase{"NoKeyResolvesOnly", {"away.test", "192.0.2.53", "", "", ""}, {"dns"}},
                    SettingsCase{"HttpsOnly", {"away.test", "", "", "", "https://dns.away.test/q"}, {"https"}},
                    SettingsCase{"NoOriginNothing", {"", "192.0.2.53", "", "", "https://dns.away.test/q"}, {}}),
    case_name);

}  // namespace
}  // namespace vellumtide::core::node
