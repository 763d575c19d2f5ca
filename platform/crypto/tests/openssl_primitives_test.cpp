/*
 * Runs the crypto wrappers against fixed known answers and, where no fixed answer can exist,
 * against properties such as round trips and rejected tampering. Most tests are table driven: an
 * array of case structs feeds a parameterised fixture, and each case becomes a separately named
 * test. Expected bytes are kept as lower-case hex, so results are turned into hex before comparing
 * and a mismatch prints readably. Calls that can fail return a result object, which the tests
 * check before reading its value. The generated-key tests instead share a fixture that makes a new
 * key pair and signature before each test.
 */
#include "vellumtide/crypto/sha256.hpp"

#include <gtest/gtest.h>

#include <string>

#include "test_bytes.hpp"
#include "vellumtide/crypto/compare.hpp"
#include "vellumtide/crypto/ed25519.hpp"
#include "vellumtide/crypto/hmac.hpp"
#include "vellumtide/crypto/random.hpp"

namespace vellumtide::platform::crypto {
namespace {

using test::from_hex;
using test::to_hex;

// --- SHA-256: FIPS 180-2 appendix B examples, plus the empty message and the 896-bit one from the NIST set ------
struct ShaCase {
    const char* name;
    std::string input;
    const char* digest;
};

// GoogleTest finds this overload by argument type when it prints a parameter. Without it, a
// failure would show a raw byte dump of the struct in place of the case name.
void PrintTo(const ShaCase& c, std::ostream* os) { *os << c.name; }

class Sha256Vectors : public testing::TestWithParam<ShaCase> {};

TEST_P(Sha256Vectors, OneShotMatches) {
    const auto digest = sha256(bytes_of(GetParam().input));
    // The streamed error() is evaluated only when the assertion fails, so it is never asked of a
    // successful result. ASSERT rather than EXPECT leaves the test here, before the dereference
    // below.
    ASSERT_TRUE(digest) << digest.error();
    EXPECT_EQ(to_hex(*digest), GetParam().digest);
}

TEST_P(Sha256Vectors, IncrementalInUnevenPiecesMatches) {
    auto hasher = Sha256::create();
    ASSERT_TRUE(hasher) << hasher.error();
    const auto bytes = bytes_of(GetParam().input);
    // Piece sizes grow 1, 4, 13, 40, 121 and so on, with the last one cut to what remains. The
    // 112-byte message is fed as 1, 4, 13, 40 and 54 bytes, so its last piece starts at offset 58
    // and straddles the 64-byte block boundary. An empty input skips the loop, and finish() then
    // runs with no update at all.
    for (std::size_t at = 0, step = 1; at < bytes.size(); at += step, step = step * 3 + 1)
        ASSERT_TRUE(hasher->update(bytes.subspan(at, std::min(step, bytes.size() - at))));
    const auto digest = hasher->finish();
    ASSERT_TRUE(digest) << digest.error();
    EXPECT_EQ(to_hex(*digest), GetParam().digest);
    // finish() restarts: the next digest is of the next message alone.
    ASSERT_TRUE(hasher->update(bytes_of("abc")));
    EXPECT_EQ(to_hex(*hasher->finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The lengths exercise padding, which needs at least 9 bytes after the message. 56 + 9 = 65 does
// not fit one 64-byte block, so that message spills into a second. 112 bytes leave 48 in the
// second block, where the padding still fits. A million bytes is exactly 15625 blocks, so the
// padding takes a block of its own.
const ShaCase sha_cases[] = {
    {"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"Abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"TwoBlocks448Bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"Bits896",
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {"MillionA", std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

// The lambda supplies the last part of the test name, as in
// Fips180/Sha256Vectors.OneShotMatches/Abc. GoogleTest requires these names to be unique within
// the table and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Fips180, Sha256Vectors, testing::ValuesIn(sha_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- HMAC-SHA256: RFC 4231 section 4 test cases (case 5 truncates the tag, so it is not a full-tag check) ---------
struct HmacCase {
    const char* name;
    std::vector<std::uint8_t> key;
    std::string data;
    const char* tag;
};

void PrintTo(const HmacCase& c, std::ostream* os) { *os << c.name; }

class HmacVectors : public testing::TestWithParam<HmacCase> {};

TEST_P(HmacVectors, OneShotMatches) {
    const auto tag = hmac_sha256(GetParam().key, bytes_of(GetParam().data));
    ASSERT_TRUE(tag) << tag.error();
    EXPECT_EQ(to_hex(*tag), GetParam().tag);
}

TEST_P(HmacVectors, IncrementalByteByByteMatches) {
    auto mac = HmacSha256::create(GetParam().key);
    ASSERT_TRUE(mac) << mac.error();
    // The view covers the loop's own copy of one byte, so it is valid only during this update
    // call.
    for (const std::uint8_t b : bytes_of(GetParam().data)) ASSERT_TRUE(mac->update(ByteView(&b, 1)));
    const auto tag = mac->finish();
    ASSERT_TRUE(tag) << tag.error();
    EXPECT_EQ(to_hex(*tag), GetParam().tag);
}

// Parentheses pick the count-and-value constructor; braces would ask for a list of two elements.
std::vector<std::uint8_t> filled(std::size_t n, std::uint8_t value) { return std::vector<std::uint8_t>(n, value); }

// Key length selects the path through HMAC: keys of 4, 20 and 25 bytes are zero-padded to the
// 64-byte block, while the 131-byte ones are first hashed down to 32 bytes and then padded.
const HmacCase hmac_cases[] = {
    {"Case1", filled(20, 0x0b), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
    {"Case2KeyShorterThanTag", {'J', 'e', 'f', 'e'}, "what do ya want for nothing?",
     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    {"Case3", filled(20, 0xaa), std::string(50, '\xdd'),
     "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
    {"Case4", from_hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
     "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
    {"Case6KeyLongerThanBlock", filled(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
     "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    {"Case7KeyAndDataLongerThanBlock", filled(131, 0xaa),
     "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
     "hashed before being used by the HMAC algorithm.",
     "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
};

INSTANTIATE_TEST_SUITE_P(Rfc4231, HmacVectors, testing::ValuesIn(hmac_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HmacSha256, EmptyKeyIsTheZeroKeyNotAnError) {
    // An empty key is padded with zeros to the block size, so it equals an explicit all-zero key.
    const auto empty = hmac_sha256({}, bytes_of("message"));
    // 64 bytes is exactly one SHA-256 block, the longest key that is used as it stands. With 65
    // zeros the key would be hashed first and the tags would differ.
    const auto zeros = hmac_sha256(filled(64, 0), bytes_of("message"));
    ASSERT_TRUE(empty) << empty.error();
    ASSERT_TRUE(zeros) << zeros.error();
    EXPECT_EQ(*empty, *zeros);
}

// --- Ed25519: RFC 8032 section 7.1, TEST 1, 2 and 3 -------------------------------------------------------------
struct EdCase {
    const char* name;
    const char* seed;
    const char* public_key;
    // Hex, unlike the plain text in the hash and HMAC tables.
    const char* message;
    const char* signature;
};

void PrintTo(const EdCase& c, std::ostream* os) { *os << c.name; }

class Ed25519Vectors : public testing::TestWithParam<EdCase> {};

TEST_P(Ed25519Vectors, DerivesPublicKeySignsAndVerifies) {
    const Ed25519Seed seed(test::array_from_hex<32>(GetParam().seed));
    const auto pair = ed25519_from_seed(seed);
    ASSERT_TRUE(pair) << pair.error();
    EXPECT_EQ(to_hex(pair->public_key), GetParam().public_key);
    EXPECT_TRUE(ed25519_is_public_key(pair->public_key));

    const auto message = from_hex(GetParam().message);
    // Ed25519 signing is deterministic: the per-signature nonce is derived from the seed and the
    // message, not from random bytes. That is why the signature can be compared with a fixed
    // string below.
    const auto signature = ed25519_sign(seed, message);
    ASSERT_TRUE(signature) << signature.error();
    EXPECT_EQ(to_hex(*signature), GetParam().signature);

    const auto verified = ed25519_verify(pair->public_key, message, *signature);
    EXPECT_TRUE(verified) << verified.error();
}

const EdCase ed_cases[] = {
    {"Test1EmptyMessage", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"Test2OneByte", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"Test3TwoBytes", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
};

INSTANTIATE_TEST_SUITE_P(Rfc8032, Ed25519Vectors, testing::ValuesIn(ed_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Encodings decoded by the rules of RFC 8032 section 5.1.3; y is little-endian, the top bit is x's sign.
struct EdKeyCase {
    const char* name;
    const char* key;
    bool valid;
};

void PrintTo(const EdKeyCase& c, std::ostream* os) { *os << c.name; }

class Ed25519KeyDecoding : public testing::TestWithParam<EdKeyCase> {};

TEST_P(Ed25519KeyDecoding, AcceptsCurvePointsOnly) {
    EXPECT_EQ(ed25519_is_public_key(test::array_from_hex<32>(GetParam().key)), GetParam().valid);
}

// With y = 1 the curve gives x = 0, the neutral point. Setting the top bit (last byte 80) asks for
// a negative zero, which must be refused. The ed ff .. 7f entry is y = 2^255 - 19, the field prime
// itself, so it is not a reduced value. All ones leaves y = 2^255 - 1 once the sign bit is
// removed, 18 above the prime.
const EdKeyCase ed_key_cases[] = {
    {"NeutralPoint", "0100000000000000000000000000000000000000000000000000000000000000", true},
    {"YThreeHasAnX", "0300000000000000000000000000000000000000000000000000000000000000", true},
    {"YTwoHasNoX", "0200000000000000000000000000000000000000000000000000000000000000", false},
    {"YSevenHasNoX", "0700000000000000000000000000000000000000000000000000000000000000", false},
    {"NegativeZeroX", "0100000000000000000000000000000000000000000000000000000000000080", false},
    {"YEqualToThePrime", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
    {"AllOnes", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},
};

// The prefix Rfc8032 may be used again because it is combined with a different fixture name.
INSTANTIATE_TEST_SUITE_P(Rfc8032, Ed25519KeyDecoding, testing::ValuesIn(ed_key_cases),
                         [](const auto& info) { return std::string(info.param.name); });

class Ed25519Generated : public testing::Test {
protected:
    // The work is done here rather than in a constructor because ASSERT macros need a function
    // returning void. A fatal failure here also makes GoogleTest skip the test body, so the tests
    // can rely on pair and signature being filled.
    void SetUp() override {
        auto generated = ed25519_generate();
        ASSERT_TRUE(generated) << generated.error();
        pair = *generated;
        auto signed_message = ed25519_sign(pair.seed, message);
        ASSERT_TRUE(signed_message) << signed_message.error();
        signature = *signed_message;
    }

    Ed25519KeyPair pair;
    // Initialised with the fixture object, so it is ready when SetUp() signs it.
    std::vector<std::uint8_t> message = from_hex("00112233445566778899aabbccddeeff");
    Ed25519Signature signature{};
};

TEST_F(Ed25519Generated, RoundTripVerifiesAndSeedRebuildsTheSamePair) {
    EXPECT_TRUE(ed25519_verify(pair.public_key, message, signature));
    const auto rebuilt = ed25519_from_seed(pair.seed);
    ASSERT_TRUE(rebuilt) << rebuilt.error();
    EXPECT_EQ(*rebuilt, pair);
}

TEST_F(Ed25519Generated, AnyFlippedBitFailsVerification) {
    // One bit in each of the message, the signature's R and S halves, and the public key.
    auto bad_message = message;
    bad_message[7] ^= 0x10;
    auto bad_r = signature;
    bad_r[3] ^= 0x01;
    auto bad_s = signature;
    // A signature is 64 bytes, R in 0 to 31 and S in 32 to 63, so index 40 lies in S and index 3
    // above in R.
    bad_s[40] ^= 0x80;
    auto bad_key = pair.public_key;
    // The changed key may no longer decode to a curve point, or may decode to a different one.
    // Either way verification has to fail.
    bad_key[0] ^= 0x02;

    for (const auto& result : {ed25519_verify(pair.public_key, bad_message, signature),
                               ed25519_verify(pair.public_key, message, bad_r),
                               ed25519_verify(pair.public_key, message, bad_s), ed25519_verify(bad_key, message, signature)}) {
        ASSERT_FALSE(result);
        // A rejection must be reported as such, not as a failure of the underlying library, so
        // callers can tell bad input from a broken backend.
        EXPECT_NE(result.error().kind(), CryptoError::Kind::Backend) << result.error();
    }
}

TEST_F(Ed25519Generated, TwoGeneratedKeysDiffer) {
    const auto other = ed25519_generate();
    ASSERT_TRUE(other) << other.error();
    EXPECT_NE(other->seed, pair.seed);
    EXPECT_NE(other->public_key, pair.public_key);
}

// --- random bytes and constant-time comparison -------------------------------------------------------------------
TEST(RandomBytes, FillsLargeBuffersWithVaryingBytes) {
    std::vector<std::uint8_t> a(4096), b(4096);
    ASSERT_TRUE(random_bytes(a));
    ASSERT_TRUE(random_bytes(b));
    EXPECT_NE(a, b);
    // 4096 random bytes with fewer than 200 distinct values would be a broken source.
    std::array<bool, 256> seen{};
    for (const auto v : a) seen[v] = true;
    // With 4096 uniform draws the expected number of missing values is about 256 * e^-16, far
    // below one, so normally all 256 appear. The bound passes from 201 upwards, which leaves a
    // margin that chance will not use up.
    EXPECT_GT(std::count(seen.begin(), seen.end(), true), 200);
}

struct CompareCase {
    const char* name;
    const char* a;
    const char* b;
    bool equal;
};

void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.name; }

class ConstantTimeEqual : public testing::TestWithParam<CompareCase> {};

// Checks the answer for each pair, not the time taken to reach it.
TEST_P(ConstantTimeEqual, ComparesContentsAndLength) {
    EXPECT_EQ(constant_time_equal(from_hex(GetParam().a), from_hex(GetParam().b)), GetParam().equal);
}

// The last two rows guard the length rule: comparing only the shared prefix would accept 00ff
// against 00ff10, and padding the shorter side with zeros would accept nothing against a single
// zero byte.
const CompareCase compare_cases[] = {
    {"BothEmpty", "", "", true},
    {"Same", "00ff10", "00ff10", true},
    {"DiffersInLastByte", "00ff10", "00ff11", false},
    {"DiffersInFirstBit", "80", "00", false},
    {"PrefixIsNotEqual", "00ff", "00ff10", false},
    {"EmptyAgainstZeroByte", "", "00", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, ConstantTimeEqual, testing::ValuesIn(compare_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SecureWipe, ZeroesEveryByte) {
    std::vector<std::uint8_t> secret = from_hex("0123456789abcdef");
    secure_wipe(secret);
    // Vector equality includes the size, so the wipe must overwrite the 8 bytes in place; emptying
    // the vector would fail.
    EXPECT_EQ(secret, std::vector<std::uint8_t>(8, 0));
}

}  // namespace
}  // namespace vellumtide::platform::crypto
