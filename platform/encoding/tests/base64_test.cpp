/*
 * Tests base64 and base64url against fixed vectors, malformed input and fixed-size decoding. The
 * vector table runs each row through both alphabets in both directions, and the reject table pins
 * the exact error for each bad text. Separate tests cover 16-byte values, where the length of the
 * text decides whether decoding into a fixed array succeeds.
 */
#include "vellumtide/encoding/base64.hpp"

#include <gtest/gtest.h>

namespace vellumtide::platform::encoding {
namespace {

// The iterator pair converts each char to an unsigned byte, with no terminator added.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// One byte sequence with its two expected spellings. The url text has no padding, so it can be
// shorter than the standard one.
struct VectorCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string standard;
    std::string url;
};

// GoogleTest calls this when it prints a parameter, so a failure shows the row's name instead of a
// raw dump of the struct.
void PrintTo(const VectorCase& c, std::ostream* os) { *os << c.name; }

class Base64Vectors : public testing::TestWithParam<VectorCase> {};

TEST_P(Base64Vectors, EncodeAndDecodeBothAlphabets) {
    const auto& c = GetParam();
    EXPECT_EQ(base64::encode(c.bytes), c.standard);
    EXPECT_EQ(base64url::encode(c.bytes), c.url);
    auto standard = base64::decode(c.standard);
    // ASSERT rather than EXPECT, because the next line dereferences the result, which is only
    // allowed when it holds a value.
    ASSERT_TRUE(standard) << standard.error();
    EXPECT_EQ(*standard, c.bytes);
    auto url = base64url::decode(c.url);
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(*url, c.bytes);
}

// "foobar" rows: RFC 4648 section 10 test vectors (base64; base64url is the same text without padding).
// The last three rows tell the two alphabets apart (RFC 4648 section 5: "-" and "_" for "+" and "/").
const VectorCase vector_cases[] = {
    {"Empty", {}, "", ""},
    {"f", bytes_of("f"), "Zg==", "Zg"},
    {"fo", bytes_of("fo"), "Zm8=", "Zm8"},
    {"foo", bytes_of("foo"), "Zm9v", "Zm9v"},
    {"foob", bytes_of("foob"), "Zm9vYg==", "Zm9vYg"},
    {"fooba", bytes_of("fooba"), "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", bytes_of("foobar"), "Zm9vYmFy", "Zm9vYmFy"},
    {"PlusSlash", {0xFB, 0xFF}, "+/8=", "-_8"},
    {"AllPlus", {0xFB, 0xEF, 0xBE}, "++++", "----"},
    {"AllSlash", {0xFF, 0xFF, 0xFF}, "////", "____"},
};

// The row name becomes part of the test name, so it must be unique in the table and made only of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Rfc4648, Base64Vectors, testing::ValuesIn(vector_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A malformed text with the error it must give; url picks the decoder and also the encoding
// expected in the error.
struct RejectCase {
    const char* name;
    bool url;
    std::string text;
    DecodeError::Kind kind;
    std::size_t offset;
};

void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }

class Base64Rejects : public testing::TestWithParam<RejectCase> {};

TEST_P(Base64Rejects, WithKindAndOffset) {
    const auto& c = GetParam();
    auto r = c.url ? base64url::decode(c.text) : base64::decode(c.text);
    ASSERT_FALSE(r);
    // Compares the whole error, so a right kind with a wrong offset or encoding still fails.
    EXPECT_EQ(r.error(), (DecodeError{c.kind, c.url ? Encoding::Base64Url : Encoding::Base64, c.offset})) << r.error();
}

using Kind = DecodeError::Kind;
// Padding errors point at the first "=", or at the end of the text when none is there.
// Trailing-bit errors point at the last symbol before any padding: in "Zh==" the "h" is 33, binary
// 100001, and its low four bits belong to no byte, so they must be zero. "Zm9=" fails likewise on
// the low two bits of "9", which is 61.
const RejectCase reject_cases[] = {
    {"MissingPadding", false, "Zg", Kind::InvalidPadding, 2},
    {"MissingOnePad", false, "Zg=", Kind::InvalidPadding, 2},
    {"ExtraPadding", false, "Zm8==", Kind::InvalidPadding, 3},
    {"PaddingOnFullGroup", false, "Zm9v====", Kind::InvalidPadding, 4},
    {"LonePadding", false, "=", Kind::InvalidPadding, 0},
    {"PaddingInMiddle", false, "Zg==Zg==", Kind::InvalidPadding, 2},
    {"LengthOneModFour", false, "Zm9vY", Kind::InvalidLength, 5},
    {"UrlCharacters", false, "-_8=", Kind::InvalidCharacter, 0},
    {"Space", false, "Zm 9", Kind::InvalidCharacter, 2},
    {"LineBreak", false, "Zm9v\nYmF", Kind::InvalidCharacter, 4},
    {"NonCanonicalOneByte", false, "Zh==", Kind::NonZeroTrailingBits, 1},
    {"NonCanonicalTwoBytes", false, "Zm9=", Kind::NonZeroTrailingBits, 2},
    {"UrlPadded", true, "Zg==", Kind::InvalidPadding, 2},
    {"UrlStandardCharacters", true, "+/8", Kind::InvalidCharacter, 0},
    {"UrlLengthOneModFour", true, "Zm9vY", Kind::InvalidLength, 5},
    {"UrlNonCanonical", true, "Zh", Kind::NonZeroTrailingBits, 1},
    {"UrlNonAscii", true, "Zm\xC3\xA9", Kind::InvalidCharacter, 2},
};

INSTANTIATE_TEST_SUITE_P(Bad, Base64Rejects, testing::ValuesIn(reject_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Base64Url, SixteenByteSecretIsTwentyTwoCharactersWithoutPaddingOrStandardSymbols) {
    std::array<std::uint8_t, 16> secret{};
    secret.fill(0xFB);  // every 6-bit group is 62 or 63, the two symbols the alphabets differ in
    const auto text = base64url::encode(secret);
    // 16 bytes are 128 bits: 21 full symbols and one more for the last 2 bits.
    EXPECT_EQ(text.size(), 22U);
    EXPECT_EQ(text.find_first_of("=+/"), std::string::npos);
    auto back = base64url::decode_fixed<16>(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, secret);
}

TEST(Base64Url, FixedDecodeRefusesOtherLengths) {
    const std::string text = base64url::encode(std::array<std::uint8_t, 16>{});
    // These texts have 21, 23 and 0 characters. 23 is a possible unpadded length, for 17 bytes, so
    // it is the fixed size that has to refuse it.
    for (const std::string& wrong : {text.substr(1), text + "A", std::string{}}) {
        auto r = base64url::decode_fixed<16>(wrong);
        ASSERT_FALSE(r) << wrong;
        EXPECT_EQ(r.error().kind, DecodeError::Kind::InvalidLength);
    }
}

}  // namespace
}  // namespace vellumtide::platform::encoding
