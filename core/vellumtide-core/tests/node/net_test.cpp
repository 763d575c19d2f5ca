/*
 * Checks three address helpers against tables: how an IP is classified, whether it matches a list
 * of announced endpoints, and how stored endpoint text is read and written back. Each table is a
 * vector of case structs fed to a parameterised fixture, whose single test body compares the
 * helper's answer with the one in the row. The tests share no state, so a new situation needs just
 * a new row.
 */
#include "vellumtide/core/node/net.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellumtide::core::node::net {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;

// The result becomes part of the test's name, so gtest needs it unique within its table and free
// of spaces and punctuation.
template <typename Case>
std::string case_name(const testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

struct IpCase {
    std::string name;
    std::string ip;
    bool local;
    bool loopback;
};

class LocalIp : public testing::TestWithParam<IpCase> {};

TEST_P(LocalIp, ClassifiesAddress) {
    const auto ip = asio::ip::make_address(GetParam().ip);
    EXPECT_EQ(is_local_ip(ip), GetParam().local);
    EXPECT_EQ(is_loopback_ip(ip), GetParam().loopback);
}

INSTANTIATE_TEST_SUITE_P(Table, LocalIp, testing::ValuesIn(std::vector<IpCase>{
    {"SharedSpaceStart", "100.64.0.1", true, false},
    {"SharedSpaceEnd", "100.127.255.255", true, false},
    {"AboveSharedSpace", "100.128.0.1", false, false},
    {"Private172Top", "172.31.0.1", true, false},
    {"Public172", "172.32.0.1", false, false},
    {"Private10", "10.1.2.3", true, false},
    {"Private192", "192.168.1.2", true, false},
    {"LinkLocal", "169.254.1.1", true, false},
    {"BelowLinkLocal", "169.253.1.1", false, false},
    {"Loopback", "127.0.0.1", true, true},
    {"LoopbackRange", "127.9.9.9", true, true},
    {"Public", "8.8.8.8", false, false},
    {"UnspecifiedV4", "0.0.0.0", false, false},
    {"MappedPrivate", "::ffff:192.168.1.2", true, false},
    {"MappedPublic", "::ffff:8.8.8.8", false, false},
    {"MappedLoopback", "::ffff:127.0.0.1", true, true},
    {"V6Loopback", "::1", true, true},
    {"V6LinkLocal", "fe80::1", true, false},
    {"V6UniqueLocal", "fd00::1", true, false},
    {"V6UniqueLocalLow", "fc00::1", true, false},
    {"V6Documentation", "2001:db8::1", false, false},
    {"V6Unspecified", "::", false, false},
}), case_name<IpCase>);

struct AnnouncedCase {
    std::string name;
    std::string ip;
    std::vector<udp::endpoint> announced;
    bool matches;
};

// make_address throws on text that is not a literal IP, so host names cannot be used here.
udp::endpoint at(const char* ip, std::uint16_t port) { return udp::endpoint(asio::ip::make_address(ip), port); }

class Announced : public testing::TestWithParam<AnnouncedCase> {};

TEST_P(Announced, MatchesIgnoringPorts) {
    EXPECT_EQ(matches_announced(asio::ip::make_address(GetParam().ip), GetParam().announced), GetParam().matches);
}

// The IPv4-mapped form has to match plain IPv4 in both directions, whichever side carries it.
INSTANTIATE_TEST_SUITE_P(Table, Announced, testing::ValuesIn(std::vector<AnnouncedCase>{
    {"V6AnyPort", "2001:db8::5", {at("2001:db8::5", 4000)}, true},
    {"V6Other", "2001:db8::6", {at("2001:db8::5", 4000)}, false},
    {"V4SameAddress", "203.0.113.7", {at("203.0.113.7", 1)}, true},
    {"V4AgainstMappedEntry", "203.0.113.7", {at("::ffff:203.0.113.7", 1)}, true},
    {"MappedAgainstV4Entry", "::ffff:203.0.113.7", {at("203.0.113.7", 1)}, true},
    {"V4Different", "203.0.113.8", {at("203.0.113.7", 1)}, false},
    {"NothingAnnounced", "203.0.113.7", {}, false},
    {"SecondEntry", "2001:db8::5", {at("203.0.113.7", 1), at("2001:db8::5", 2)}, true},
}), case_name<AnnouncedCase>);

struct StoredCase {
    std::string name;
    std::string text;
    std::optional<udp::endpoint> address;
};

class Stored : public testing::TestWithParam<StoredCase> {};

TEST_P(Stored, ReadsBackWhatIsWritten) {
    const auto read = from_stored(store::SocketAddress{GetParam().text});
    EXPECT_EQ(read, GetParam().address);
    // Rejected text has nothing to write back. For accepted text the row must already be in the
    // exact form to_stored produces.
    if (read) {
        EXPECT_EQ(to_stored(*read).text, GetParam().text);
    }
}

// Without brackets the last group of an IPv6 address cannot be told from a port. Port 65536 is one
// more than 16 bits hold, and "40x" must not pass as 40.
INSTANTIATE_TEST_SUITE_P(Table, Stored, testing::ValuesIn(std::vector<StoredCase>{
    {"V4", "10.0.0.2:4000", at("10.0.0.2", 4000)},
    {"V6InBrackets", "[2001:db8::5]:5000", at("2001:db8::5", 5000)},
    {"V6WithoutBrackets", "2001:db8::5:5000", std::nullopt},
    {"NoPort", "10.0.0.2", std::nullopt},
    {"PortZero", "10.0.0.2:0", std::nullopt},
    {"PortTooLarge", "10.0.0.2:65536", std::nullopt},
    {"PortTrailingText", "10.0.0.2:40x", std::nullopt},
    {"HostName", "phone.local:4000", std::nullopt},
}), case_name<StoredCase>);

}  // namespace
}  // namespace vellumtide::core::node::net
