/*
 * Tests hexadecimal encoding and decoding. Vectors are stored in upper case and lowered by the
 * test, which shows that the encoder writes lower case while the decoder takes both. The reject
 * table fixes the kind and offset of each error.
 */
#include "vellumtide/encoding/hex.hpp"

#include <gtest/gtest.h>

#include <cctype>

namespace vellumtide::platform::encoding {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

struct VectorCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string upper;  // as RFC 4648 prints it
};

void PrintTo(const VectorCase& c, std::ostream* os) { *os << c.name; }

class HexVectors : public testing::TestWithParam<VectorCase> {};

TEST_P(HexVectors, EncodesLowerCaseDecodesEitherCase) {
    const auto& c = GetParam();
    std::string lower = c.upper;
    for (char& ch : lower) {
        // std::tolower is undefined for negative values other than EOF, hence the cast to unsigned
        // char first.
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    EXPECT_EQ(hex::encode(c.bytes), lower);
    // Both spellings must give the same bytes: "666f" and "666F" each decode to 0x66 0x6F.
    for (const std::string& text : {lower, c.upper}) {
        auto decoded = hex::decode(text);
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(*decoded, c.bytes);
    }
}

// "foobar" rows: RFC 4648 section 10 base16 test vectors.
const VectorCase vector_cases[] = {
    {"Empty", {}, ""},
    {"f", bytes_of("f"), "66"},
    {"fo", bytes_of("fo"), "666F"},
    {"foo", bytes_of("foo"), "666F6F"},
    {"foob", bytes_of("foob"), "666F6F62"},
    {"fooba", bytes_of("fooba"), "666F6F6261"},
    {"foobar", bytes_of("foobar"), "666F6F626172"},
    {"Extremes", {0x00, 0x09, 0x0A, 0xAB, 0xCD, 0xEF, 0xFF}, "00090AABCDEFFF"},
};

// The generator passes each row's name to GoogleTest, so names must stay unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Rfc4648, HexVectors, testing::ValuesIn(vector_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Hex, MixedCaseDecodes) {
    // Mixes the cases inside a single byte, which the all-lower and all-upper vectors do not do.
    auto r = hex::decode("aBcD");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (std::vector<std::uint8_t>{0xAB, 0xCD}));
}

struct RejectCase {
    const char* name;
    std::string text;
    DecodeError::Kind kind;
    std::size_t offset;
};

void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }

class HexRejects : public testing::TestWithParam<RejectCase> {};

// The assertion on failure comes first because error() may only be read when the result holds no
// value.
TEST_P(HexRejects, WithKindAndOffset) {
    const auto& c = GetParam();
    auto r = hex::decode(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (DecodeError{c.kind, Encoding::Hex, c.offset})) << r.error();
}

using Kind = DecodeError::Kind;
// The texts with bad characters have even lengths, so they get past the length check and fail on
// the character. "0x66" stops at the "x", offset 1, so no prefix is skipped; an odd length is
// reported at the end of the text.
const RejectCase reject_cases[] = {
    {"OddLength", "666", Kind::InvalidLength, 3},
    {"LetterG", "6g", Kind::InvalidCharacter, 1},
    {"Prefix", "0x66", Kind::InvalidCharacter, 1},
    {"Space", "6 6F", Kind::InvalidCharacter, 1},
    {"NonAscii", "\xC3\xA9", Kind::InvalidCharacter, 0},
};

INSTANTIATE_TEST_SUITE_P(Bad, HexRejects, testing::ValuesIn(reject_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vellumtide::platform::encoding
