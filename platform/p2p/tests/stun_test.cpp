/*
 * Builds one signed request with a fixed transaction id and key, then parses it whole or damaged
 * in one place. Parsing settles whether the bytes are well formed and match their fingerprint;
 * whether the sender knew the key is asked of the parsed message afterwards. Channel data framing
 * is checked here too, because its packets must be told apart from STUN by their bytes.
 */
#include "stun.hpp"

#include <gtest/gtest.h>

namespace vellumtide::platform::p2p::detail::stun {
namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::udp;

const TransactionId id{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
const std::array<std::uint8_t, 16> key = long_term_key("user", "realm", "pass");

// Integrity comes before the fingerprint because each covers what precedes it. The fingerprint
// must stay last: a test below finds it by counting 8 bytes back from the end.
std::vector<std::uint8_t> signed_message(const udp::endpoint& peer) {
    Builder b(Method::ChannelBind, Class::Request, id);
    b.add_xor_address(attr::xor_peer_address, peer);
    b.add_text(attr::username, "user");
    b.add_integrity(key);
    b.add_fingerprint();
    return b.take();
}

TEST(Stun, RoundTripKeepsMethodClassAddressesAndIntegrity) {
    // Both families run because an IPv4 address is XORed with the cookie alone, an IPv6 one with
    // the cookie and the transaction id.
    for (const auto* text : {"192.0.2.1", "2001:db8::1"}) {
        const udp::endpoint peer(make_address(text), 32853);
        const auto bytes = signed_message(peer);
        const auto m = parse(bytes);
        ASSERT_TRUE(m) << text;
        EXPECT_EQ(m->method, Method::ChannelBind);
        EXPECT_EQ(m->kind, Class::Request);
        EXPECT_EQ(m->id, id);
        EXPECT_EQ(m->xor_address(attr::xor_peer_address), peer);
        EXPECT_EQ(m->text(attr::username), "user");
        EXPECT_TRUE(m->integrity_ok(key));
        EXPECT_FALSE(m->integrity_ok(long_term_key("user", "realm", "other")));
    }
}

TEST(Stun, AnyChangedByteIsRefusedByTheFingerprint) {
    const auto good = signed_message(udp::endpoint(make_address("192.0.2.1"), 1));
    ASSERT_TRUE(parse(good));
    // Every byte before the fingerprint attribute, and its value: a flipped bit never parses.
    for (std::size_t i = header_bytes; i < good.size(); ++i) {
        // In a 72-byte message this skips bytes 64 to 67 and still flips the value in 68 to 71.
        if (i >= good.size() - 8 && i < good.size() - 4) continue;  // the attribute's own type and length
        auto bytes = good;
        bytes[i] ^= 0x01;
        EXPECT_FALSE(parse(bytes)) << "byte " << i;
    }
}

TEST(Stun, MalformedLengthsAreRefused) {
    const auto good = signed_message(udp::endpoint(make_address("192.0.2.1"), 1));
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"cut header", std::vector<std::uint8_t>(good.begin(), good.begin() + 19)});
    cases.push_back({"cut body", std::vector<std::uint8_t>(good.begin(), good.end() - 4)});
    auto longer = good;
    longer.push_back(0);
    cases.push_back({"trailing byte", longer});
    auto bad_cookie = good;
    bad_cookie[4] ^= 0xFF;
    cases.push_back({"bad cookie", bad_cookie});
    auto attribute_past_end = good;
    // High byte of the big-endian length, so the 8 bytes of an IPv4 address value become 0xFF08,
    // or 65288.
    attribute_past_end[header_bytes + 2] = 0xFF;  // first attribute claims 0xFF.. bytes
    cases.push_back({"attribute past the end", attribute_past_end});
    for (const auto& c : cases) EXPECT_FALSE(parse(c.bytes)) << c.name;
}

TEST(Stun, ChannelDataIsToldApartFromStunAndQuic) {
    std::vector<std::uint8_t> framed;
    write_channel_data(0x4001, std::vector<std::uint8_t>{1, 2, 3}, framed);
    // Channel number and length are big-endian, and the length counts the payload only: 3, with no
    // padding after it.
    EXPECT_EQ(framed, (std::vector<std::uint8_t>{0x40, 0x01, 0x00, 0x03, 1, 2, 3}));
    EXPECT_TRUE(looks_like_channel_data(framed));
    EXPECT_FALSE(looks_like_stun(framed));
    EXPECT_FALSE(looks_like_channel_data(signed_message(udp::endpoint(make_address("192.0.2.1"), 1))));
}

}  // namespace
}  // namespace vellumtide::platform::p2p::detail::stun
