/*
 * Pins down three pure functions of the lookup: the text form of a peer id in both directions, the
 * time-out derived from a cadence, and the choice of IPv4 interfaces. Round trips use fixed keys,
 * while refusals, time-outs and interfaces are driven by tables whose rows become separate tests.
 * The rows sit on both sides of each limit, so moving a limit should fail a named case.
 */
#include "vellumtide/mdns/lookup.hpp"

#include <gtest/gtest.h>

namespace vellumtide::mdns {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::make_address_v4;

// RFC 8032 section 7.1, test 1: public key.
const EndpointId rfc8032_key = {0xd7, 0x5a, 0x98, 0x01, 0x82, 0xb1, 0x0a, 0xb7, 0xd5, 0x4b, 0xfe,
                                0xd3, 0xc9, 0x64, 0x07, 0x3a, 0x0e, 0xe1, 0x72, 0xf3, 0xda, 0xa6,
                                0x23, 0x25, 0xaf, 0x02, 0x1a, 0x68, 0xf7, 0x07, 0x51, 0x1a};

// Base32 carries 5 bits a character: 51 characters hold 255 of the 256 bits, and the 52nd holds
// the last one plus four spare bits.
TEST(PeerId, ZeroIdIsFiftyTwoLetterA) {
    EXPECT_EQ(peer_id(EndpointId{}), std::string(52, 'a'));
    EXPECT_EQ(parse_peer_id(std::string(52, 'a')), EndpointId{});
}

TEST(PeerId, EncodesBase32AndParsesEveryAcceptedForm) {
    // Checked against Python's base64.b32encode, lower-cased and without padding.
    const std::string text = "25njqamcweflpvkl73j4szahhihoc4xt3ktcgjnpaingr5yhkena";
    EXPECT_EQ(peer_id(rfc8032_key), text);
    std::string upper = text;
    // The cast to unsigned char comes first because toupper is undefined for negative char values.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(parse_peer_id(upper), rfc8032_key);
    EXPECT_EQ(parse_peer_id("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"), rfc8032_key);
    EXPECT_EQ(parse_peer_id("D75A980182B10AB7D54BFED3C964073A0EE172F3DAA62325AF021A68F707511A"), rfc8032_key);
}

struct BadIdCase {
    // Becomes the test's name suffix, so it must be unique in its table and use only letters,
    // digits and underscores.
    std::string name;
    std::string text;
};

// Encoding does not check the point, so this yields well-formed text of the right length that only
// the curve check can refuse.
std::string not_a_point() {
    EndpointId id{};
    id[0] = 2;  // y = 2 gives an x^2 that is no square
    return peer_id(id);
}

// Each row breaks one rule. For example, a final "b" has value 1 and so sets a spare bit, while
// "1" is outside the base32 alphabet.
const std::vector<BadIdCase> bad_ids = {
    {"NotACurvePoint", not_a_point()},
    {"TrailingBitsSet", std::string(51, 'a') + "b"},
    {"WrongLength", std::string(51, 'a')},
    {"BadCharacter", std::string(51, 'a') + "1"},
    {"BadHexDigit", std::string(63, '0') + "g"},
};

class PeerIdRefuses : public testing::TestWithParam<BadIdCase> {};
TEST_P(PeerIdRefuses, WithAReadableReason) {
    auto id = parse_peer_id(GetParam().text);
    ASSERT_FALSE(id);
    EXPECT_FALSE(id.error().empty());
}
INSTANTIATE_TEST_SUITE_P(Cases, PeerIdRefuses, testing::ValuesIn(bad_ids), [](const auto& i) { return i.param.name; });

struct TimeoutCase {
    std::string name;
    std::chrono::nanoseconds cadence;
    std::chrono::nanoseconds expected;
};

// The expected values follow 1.2 times the cadence plus 5 s, at least 10 s: 8 s gives 9.6 + 5 =
// 14.6 s, while 4 s gives 9.8 s and is raised to 10 s. Near the maximum the sum must saturate, not
// overflow.
const std::vector<TimeoutCase> timeout_cases = {
    {"Cadence30s", 30s, 41s},
    {"Cadence8s", 8s, 14600ms},
    {"Cadence5s", 5s, 11s},
    {"Cadence4sHitsFloor", 4s, 10s},
    {"Cadence700msHitsFloor", 700ms, 10s},
    {"CadenceZero", 0s, 10s},
    {"OneHour", 1h, 1h + 12min + 5s},
    {"LargestSaturates", std::chrono::nanoseconds::max(), std::chrono::nanoseconds::max()},
    {"NearLargestSaturates", std::chrono::nanoseconds::max() - 3s, std::chrono::nanoseconds::max()},
};

class ResolutionTimeout : public testing::TestWithParam<TimeoutCase> {};
TEST_P(ResolutionTimeout, FollowsTheCadence) { EXPECT_EQ(resolution_timeout(GetParam().cadence), GetParam().expected); }
INSTANTIATE_TEST_SUITE_P(Cases, ResolutionTimeout, testing::ValuesIn(timeout_cases), [](const auto& i) { return i.param.name; });

struct FilterCase {
    std::string name;
    const char* address;
    bool accepted;
};

const std::vector<FilterCase> filter_cases = {
    {"Unspecified", "0.0.0.0", false},     {"Loopback", "127.0.0.1", false},
    {"LoopbackEnd", "127.255.255.254", false}, {"LinkLocal", "169.254.3.4", false},
    {"SharedLow", "100.64.0.7", false},    {"SharedHigh", "100.127.255.1", false},
    {"BelowShared", "100.63.0.1", true},   {"AboveShared", "100.128.0.1", true},
    {"Private", "192.168.1.20", true},     {"NotLinkLocal", "169.253.0.1", true},
};

class InterfaceFilter : public testing::TestWithParam<FilterCase> {};
TEST_P(InterfaceFilter, AcceptsOnlyUsableInterfaces) {
    EXPECT_EQ(mdns_interface_filter(make_address_v4(GetParam().address)), GetParam().accepted);
}
INSTANTIATE_TEST_SUITE_P(Cases, InterfaceFilter, testing::ValuesIn(filter_cases), [](const auto& i) { return i.param.name; });

}  // namespace
}  // namespace vellumtide::mdns
