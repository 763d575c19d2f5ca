#include "vellumtide/core/node/addressing_services.hpp"

#include "vellumtide/addressing/resolver.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace vellumtide::core::node {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;

udp::endpoint at(const char* ip, std::uint16_t port) { return {asio::ip::make_address(ip), port}; }

TEST(LocalCandidates, PublishesReachableAddressesAndNoRelayCredentials) {
    const std::vector<asio::ip::address> interfaces{
        asio::ip::make_address("127.0.0.1"), asio::ip::make_address("192.168.1.20"),
        asio::ip::make_address("fe80::1"),   asio::ip::make_address("2001:db8::20"),
        asio::ip::make_address("198.51.100.20")};
    const auto candidates = local_candidates(
        {"turn:relay.example.net:3478", "turn:user:password@relay.example.net:3478"},
        {at("0.0.0.0", 4000), at("::", 4001), at("10.0.0.5", 4002), at("0.0.0.0", 4000)}, interfaces);
    EXPECT_EQ(candidates.relays, std::vector<std::string>{"turn:relay.example.net:3478"});
    EXPECT_EQ(candidates.direct, (std::vector<udp::endpoint>{at("192.168.1.20", 4000), at("198.51.100.20", 4000),
                                                             at("2001:db8::20", 4001), at("10.0.0.5", 4002)}));
}

TEST(LocalCandidates, ASocketBoundToLoopbackIsReachedThere) {
    const auto candidates = local_candidates({}, {at("127.0.0.1", 4000)}, {asio::ip::make_address("192.168.1.20")});
    EXPECT_EQ(candidates.direct, std::vector<udp::endpoint>{at("127.0.0.1", 4000)});
}

struct SettingsCase {
    std::string name;
    AddressingSettings settings;
    std::vector<std::string> built;  ///< "publisher", "https", "dns" in list order
};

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
    for (const auto& make : services.lookups) {
        auto lookup = make();
        ASSERT_TRUE(lookup.has_value()) << lookup.error().message();
        if (dynamic_cast<const platform::addressing::DnsPublisher*>(lookup->get())) {
            built.push_back("publisher");
        } else if (const auto* resolver = dynamic_cast<const platform::addressing::RecordResolver*>(lookup->get())) {
            built.push_back(resolver->name());
        }
    }
    EXPECT_EQ(built, GetParam().built);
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
