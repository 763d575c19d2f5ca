/*
 * Pins down the pairing link text and the values computed from the shared secret, the nonces and
 * the two device ids. Links are built from one example, compared with exact URLs, read back, and
 * then broken one way at a time to see which error comes out. Proofs, commitments and short codes
 * are compared with fixed expected values, and small changes to their inputs must change the
 * outcome. The helpers fill ids and secrets with counting bytes, so the inputs are the same on
 * every run.
 */
#include "vellumtide/protocol/pairing.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vellumtide::protocol {
namespace {

namespace ip = boost::asio::ip;
using Bytes = std::vector<std::uint8_t>;

// Fills the id with consecutive byte values, wrapping after 255. id_from(0) and id_from(32)
// therefore differ in every byte, which makes swapped roles visible.
DeviceId id_from(std::uint8_t first) {
    DeviceId::Bytes b;
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(first + i);
    return DeviceId(b);
}

PairingLink::Secret counting_secret() {
    PairingLink::Secret s;
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(i);
    return s;
}

// Reads two digits per byte. The bound i + 1 < size also covers empty text, where size - 1 would
// wrap around.
Bytes from_hex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

PairingLink example_link() {
    PairingLink link;
    link.id = id_from(0);
    link.secret = counting_secret();
    link.name = "Ada's PC";
    link.addrs = {{ip::make_address("192.168.1.20"), 51000}, {ip::make_address("fd00::5"), 51000}};
    return link;
}

// The text form of id_from(0); it has to change together with that helper.
constexpr std::string_view example_id = "yyyoryarywdyqnyjbefoadeqbhebnrounoktcfaadrpbs8y7daxo";

// The space in the name becomes a plus and the apostrophe %27. In the address list the comma, the
// port colons and the IPv6 brackets are escaped too, so the whole list stays one parameter value.
TEST(PairingLink, ExampleWithBothAddressFamilies) {
    EXPECT_EQ(example_link().to_url(), "vellumtide://pair?v=0&id=" + std::string(example_id) +
                                           "&s=AAECAwQFBgcICQoLDA0ODw&n=Ada%27s+PC"
                                           "&a=192.168.1.20%3A51000%2C%5Bfd00%3A%3A5%5D%3A51000");
}

// The two empty fields are treated differently: the address parameter disappears, while the name
// parameter stays with an empty value.
TEST(PairingLink, NoAddressesMeansNoAParameter) {
    PairingLink link = example_link();
    link.addrs.clear();
    link.name.clear();
    EXPECT_EQ(link.to_url(), "vellumtide://pair?v=0&id=" + std::string(example_id) + "&s=AAECAwQFBgcICQoLDA0ODw&n=");
}

TEST(PairingLink, SecretIsAlways22UrlSafeCharacters) {
    PairingLink link = example_link();
    // In ordinary base64, 0xFB bytes yield both + and /, 0xFF yields / and 0x3E yields +, so these
    // fills reach the characters that the URL-safe alphabet replaces. Sixteen bytes are 128 bits,
    // which take 22 characters of six bits without padding.
    for (int fill : {0x00, 0xFB, 0xFF, 0x3E}) {
        link.secret.fill(static_cast<std::uint8_t>(fill));
        const std::string url = link.to_url();
        const auto start = url.find("&s=") + 3;
        const std::string s = url.substr(start, url.find('&', start) - start);
        EXPECT_EQ(s.size(), 22u);
        EXPECT_EQ(s.find_first_of("=+/"), std::string::npos) << s;
    }
}

TEST(PairingLink, ReadsBackWhatItWrites) {
    PairingLink link = example_link();
    // The ampersand, equals sign and percent sign would split or corrupt the query if left
    // unescaped, and the accented letter and emoji test multi-byte UTF-8.
    link.name = "Zoë & Co = 100% \xF0\x9F\x93\xB1";
    auto back = PairingLink::parse(link.to_url());
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, link);
    link.addrs.clear();
    EXPECT_EQ(*PairingLink::parse(link.to_url()), link);
}

struct LinkErrorCase {
    const char* name;
    std::string url;
    PairingLinkError error;
    const char* text;
};

class PairingLinkParse : public testing::TestWithParam<LinkErrorCase> {};

TEST_P(PairingLinkParse, RefusesWithItsError) {
    auto r = PairingLink::parse(GetParam().url);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), GetParam().error);
    EXPECT_EQ(r.error().message(), GetParam().text);
}

// These two strings must stay above the table: it is built from them during static initialisation,
// which runs in order of definition within a source file.
const std::string good_id = std::string(example_id);
const std::string good_s = "AAECAwQFBgcICQoLDA0ODw";

// Some rows lack several things, which fixes the order of the checks. Version 1 without a secret
// reports the version, and a broken escape is reported although version, id and secret are absent
// too. A repeated id is refused even when both values are equal. AAEC decodes to just three bytes,
// %3D%3D is base64 padding, and 70000 exceeds the largest port, 65535.
const LinkErrorCase link_error_cases[] = {
    {"OtherScheme", "https://pair?v=0", PairingLinkError::not_a_link(), "not a Vellumtide pairing link"},
    {"OtherHost", "vellumtide://pairing?v=0", PairingLinkError::not_a_link(), "not a Vellumtide pairing link"},
    {"NewerVersion", "vellumtide://pair?v=1&id=" + good_id, PairingLinkError::unsupported_version("1"),
     "pairing link version 1 is not supported; please update Vellumtide"},
    {"NoVersion", "vellumtide://pair?id=" + good_id, PairingLinkError::missing("v"), "pairing link is missing v"},
    {"NoId", "vellumtide://pair?v=0&s=" + good_s, PairingLinkError::missing("id"), "pairing link is missing id"},
    {"NoSecret", "vellumtide://pair?v=0&id=" + good_id, PairingLinkError::missing("s"), "pairing link is missing s"},
    {"BadId", "vellumtide://pair?v=0&id=abc&s=" + good_s, PairingLinkError::invalid("id"), "pairing link has an invalid id"},
    {"ShortSecret", "vellumtide://pair?v=0&id=" + good_id + "&s=AAEC", PairingLinkError::invalid("s"),
     "pairing link has an invalid s"},
    {"PaddedSecret", "vellumtide://pair?v=0&id=" + good_id + "&s=" + good_s + "%3D%3D", PairingLinkError::invalid("s"),
     "pairing link has an invalid s"},
    {"BadAddress", "vellumtide://pair?v=0&id=" + good_id + "&s=" + good_s + "&a=1.2.3.4", PairingLinkError::invalid("a"),
     "pairing link has an invalid a"},
    {"PortTooLarge", "vellumtide://pair?v=0&id=" + good_id + "&s=" + good_s + "&a=1.2.3.4%3A70000",
     PairingLinkError::invalid("a"), "pairing link has an invalid a"},
    {"UnbracketedV6", "vellumtide://pair?v=0&id=" + good_id + "&s=" + good_s + "&a=fd00%3A%3A5%3A1",
     PairingLinkError::invalid("a"), "pairing link has an invalid a"},
    {"RepeatedId", "vellumtide://pair?v=0&id=" + good_id + "&id=" + good_id + "&s=" + good_s,
     PairingLinkError::invalid("id"), "pairing link has an invalid id"},
    {"BrokenEscape", "vellumtide://pair?v=0&n=%G1", PairingLinkError::invalid("query"),
     "pairing link has an invalid query"},
};

INSTANTIATE_TEST_SUITE_P(Table, PairingLinkParse, testing::ValuesIn(link_error_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- proofs and codes ---------------------------------------------------------------------------
// Expected values computed independently with Python's hmac and hashlib modules.

TEST(PairingProof, MatchesIndependentHmac) {
    const auto p = pairing::proof(counting_secret(), id_from(0), id_from(32));
    EXPECT_EQ(Bytes(p.begin(), p.end()), from_hex("b9bd690e583978f91e938ddcb1505a3c51f52feafa94436600506d19404e0bc1"));
}

TEST(PairingProof, VerifiesOnlyExactProofInRightRoles) {
    const auto secret = counting_secret();
    const auto p = pairing::proof(secret, id_from(0), id_from(32));
    EXPECT_TRUE(pairing::verify_proof(secret, id_from(0), id_from(32), p));
    EXPECT_FALSE(pairing::verify_proof(secret, id_from(32), id_from(0), p));
    // A correct prefix of 31 bytes must fail, and so must the full proof with one zero byte added,
    // so the length has to match exactly.
    EXPECT_FALSE(pairing::verify_proof(secret, id_from(0), id_from(32), std::span(p).first(31)));
    Bytes longer(p.begin(), p.end());
    longer.push_back(0);
    EXPECT_FALSE(pairing::verify_proof(secret, id_from(0), id_from(32), longer));
    auto other = secret;
    // Flips a single bit in the last byte of the secret, showing that the end of the key matters
    // as well.
    other[15] ^= 1;
    EXPECT_FALSE(pairing::verify_proof(other, id_from(0), id_from(32), p));
}

TEST(PairingCommitment, ChecksDigestOfNonce) {
    Bytes nonce;
    for (int i = 0; i < 16; ++i) nonce.push_back(static_cast<std::uint8_t>(0xA0 + i));
    const Bytes digest = from_hex("503563c1bda45327ff4617750a06bd8143fcd4e7929934b7cf1e826c1ba60c90");
    EXPECT_TRUE(pairing::verify_commitment(digest, nonce));
    // A shortened digest is refused even though its 31 bytes are right; after that, one changed
    // bit in the nonce must fail against the full digest.
    EXPECT_FALSE(pairing::verify_commitment(std::span(digest).first(31), nonce));
    nonce[0] ^= 1;
    EXPECT_FALSE(pairing::verify_commitment(digest, nonce));
}

TEST(PairingShortCode, MatchesIndependentHmacAndDependsOnRoles) {
    Bytes ni, nr;
    for (int i = 0; i < 16; ++i) {
        ni.push_back(static_cast<std::uint8_t>(0xA0 + i));
        nr.push_back(static_cast<std::uint8_t>(0xB0 + i));
    }
    EXPECT_EQ(pairing::short_code(ni, nr, id_from(0), id_from(32)), "138479");
    // Just the nonces trade places here, the ids stay, and the code still changes, so both sides
    // must pass the nonces in the same order.
    EXPECT_EQ(pairing::short_code(nr, ni, id_from(0), id_from(32)), "895199");
}

TEST(PairingShortCode, KeyLongerThanBlockIsHashedFirst) {
    Bytes ni, nr;
    // Together the nonces make 80 bytes, more than the 64-byte block of HMAC-SHA-256, whereas the
    // 16-byte nonces of the previous test make 32. HMAC hashes a key longer than its block before
    // use.
    for (int i = 0; i < 40; ++i) {
        ni.push_back(static_cast<std::uint8_t>(i));
        nr.push_back(static_cast<std::uint8_t>(100 + i));
    }
    EXPECT_EQ(pairing::short_code(ni, nr, id_from(0), id_from(32)), "856524");
}

struct MacCase {
    const char* name;
    std::array<std::uint8_t, 4> prefix;
    const char* code;
};

class PairingCodeFromMac : public testing::TestWithParam<MacCase> {};

TEST_P(PairingCodeFromMac, SixZeroPaddedDigits) {
    std::array<std::uint8_t, 32> mac{};
    std::copy(GetParam().prefix.begin(), GetParam().prefix.end(), mac.begin());
    mac[4] = 0xEE;  // only the first four bytes count
    EXPECT_EQ(pairing::code_from_mac(mac), GetParam().code);
}

// The prefix is read as a big-endian number and its last six decimal digits are kept. 0x000F4240
// is 1000000, which leaves 000000, and 0xFFFFFFFF is 4294967295, which leaves 967295. 0x2A is 42
// and shows the padding with zeros.
const MacCase mac_cases[] = {
    {"FortyTwo", {0x00, 0x00, 0x00, 0x2A}, "000042"},
    {"ExactlyAMillion", {0x00, 0x0F, 0x42, 0x40}, "000000"},
    {"AllOnes", {0xFF, 0xFF, 0xFF, 0xFF}, "967295"},
    {"Zero", {0x00, 0x00, 0x00, 0x00}, "000000"},
};

INSTANTIATE_TEST_SUITE_P(Table, PairingCodeFromMac, testing::ValuesIn(mac_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vellumtide::protocol
