/*
 * Feeds hand-written address lists to link_addresses and checks which addresses come out and in
 * what order. The parameterised cases compare only the IP text, because ips_of drops the ports; a
 * separate test compares whole entries. The last test calls primary_local_ip on the running
 * machine, so it checks properties of the answer rather than a fixed value.
 */
#include "vellumtide/core/pairing/link_addresses.hpp"

#include <gtest/gtest.h>

namespace vellumtide::core::pairing {
namespace {

using boost::asio::ip::make_address;
using protocol::SocketAddress;

// Ports count up from 40000 in list order, so entries differ even when two IPs are the same.
std::vector<SocketAddress> addresses(std::initializer_list<const char*> ips) {
    std::vector<SocketAddress> out;
    std::uint16_t port = 40000;
    for (const char* ip : ips) out.push_back(SocketAddress{make_address(ip), port++});
    return out;
}

std::vector<std::string> ips_of(const std::vector<SocketAddress>& list) {
    std::vector<std::string> out;
    for (const auto& a : list) out.push_back(a.ip.to_string());
    return out;
}

struct Case {
    std::string name;
    std::vector<SocketAddress> input;
    std::optional<std::string> primary;
    std::vector<std::string> expected;
};

class LinkAddresses : public testing::TestWithParam<Case> {};

TEST_P(LinkAddresses, RanksAndCaps) {
    std::optional<boost::asio::ip::address> primary;
    if (GetParam().primary) primary = make_address(*GetParam().primary);
    EXPECT_EQ(ips_of(link_addresses(GetParam().input, primary)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkAddresses,
    testing::Values(
        Case{"PrimaryFirstThenPrivate",
             addresses({"127.0.0.1", "fe80::1", "192.168.1.5", "10.0.0.2", "2001:db8::1", "2001:db8::2", "172.20.0.3"}),
             "10.0.0.2", {"10.0.0.2", "192.168.1.5", "172.20.0.3"}},
        Case{"OneIpv6Only", addresses({"2001:db8::1", "2001:db8::2", "100.64.0.1"}), std::nullopt,
             {"100.64.0.1", "2001:db8::1"}},
        Case{"OnlyLoopback", addresses({"127.0.0.1", "::1"}), std::nullopt, {}},
        Case{"AnyLoopbackOctets", addresses({"127.8.9.10", "192.168.0.1"}), std::nullopt, {"192.168.0.1"}},
        Case{"LinkLocalIpv4Last", addresses({"169.254.3.3", "8.8.8.8", "fd00::1"}), std::nullopt,
             {"8.8.8.8", "fd00::1", "169.254.3.3"}},
        Case{"StableWithinARank", addresses({"192.168.2.2", "10.1.1.1", "192.168.1.1", "10.2.2.2"}), std::nullopt,
             {"192.168.2.2", "10.1.1.1", "192.168.1.1"}},
        Case{"Ipv6Primary", addresses({"10.0.0.1", "2001:db8::5", "2001:db8::6"}), "2001:db8::6",
             {"2001:db8::6", "10.0.0.1"}},
        Case{"EdgesOf172Block", addresses({"172.32.0.1", "172.15.0.1", "172.31.255.255"}), std::nullopt,
             {"172.31.255.255", "172.32.0.1", "172.15.0.1"}}),
    [](const auto& info) { return info.param.name; });

TEST(LinkAddresses, KeepsPorts) {
    auto in = addresses({"10.0.0.1"});
    // Compares the whole SocketAddress, so a port lost during ranking fails here and not in the
    // table above.
    EXPECT_EQ(link_addresses(in, std::nullopt), in);
}

TEST(PrimaryLocalIp, IsNeverLoopbackOrUnspecified) {
    // Machines without a route to the documentation address have none; either answer must be usable in a link.
    if (const auto primary = primary_local_ip()) {
        EXPECT_FALSE(primary->is_loopback());
        EXPECT_FALSE(primary->is_unspecified());
        EXPECT_TRUE(primary->is_v4());
    }
}

}  // namespace
}  // namespace vellumtide::core::pairing
