/*
 * Holds z-base-32 encoding and decoding to fixed pairs of bytes and text, then checks that
 * malformed text is refused with the right kind and offset. The known pairs run in both
 * directions, so encoder and decoder are each measured against the table and not merely against
 * each other. Rejections go through the decoder for any length or the one for exactly 32 bytes,
 * because some lengths are wrong only for a fixed size.
 */
#include "vellumtide/encoding/zbase32.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace vellumtide::platform::encoding {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Bytes that all differ reveal a swapped or dropped one, which a run of equal bytes would hide.
std::vector<std::uint8_t> counting_bytes(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
    return bytes;
}

struct VectorCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string text;
};

void PrintTo(const VectorCase& c, std::ostream* os) { *os << c.name; }

class ZBase32Vectors : public testing::TestWithParam<VectorCase> {};

TEST_P(ZBase32Vectors, EncodesAndDecodes) {
    const auto& c = GetParam();
    // Bits left over at the end are filled up with zeros on the right: "f" is 01100110, so its
    // first five bits give 12 (c) and the remaining 110 becomes 11000, which is 24 (a).
    EXPECT_EQ(zbase32::encode(c.bytes), c.text);
    auto decoded = zbase32::decode(c.text);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, c.bytes);
}

// The "foobar" rows are the base32 vectors of RFC 4648 section 10 with each symbol re-lettered into the
// z-base-32 alphabet and the padding dropped: both take bits most significant first in groups of five.
const VectorCase vector_cases[] = {
    {"Empty", {}, ""},
    {"f", bytes_of("f"), "ca"},
    {"fo", bytes_of("fo"), "c3zo"},
    {"foo", bytes_of("foo"), "c3zs6"},
    {"foob", bytes_of("foob"), "c3zs6ao"},
    {"fooba", bytes_of("fooba"), "c3zs6aub"},
    {"foobar", bytes_of("foobar"), "c3zs6aubqe"},
    {"IdOfZeros", std::vector<std::uint8_t>(32, 0x00), std::string(52, 'y')},
    {"IdOfOnes", std::vector<std::uint8_t>(32, 0xFF), std::string(51, '9') + "o"},
    {"IdCounting", counting_bytes(32), "yyyoryarywdyqnyjbefoadeqbhebnrounoktcfaadrpbs8y7daxo"},
};

INSTANTIATE_TEST_SUITE_P(Known, ZBase32Vectors, testing::ValuesIn(vector_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ZBase32, DeviceIdIsFiftyTwoCharacters) {
    // 32 bytes are 256 bits; 51 characters carry 255 of them, so a 52nd holds the last bit and
    // four fill bits.
    EXPECT_EQ(zbase32::encoded_length(32), 52U);
    const auto text = zbase32::encode(counting_bytes(32));
    EXPECT_EQ(text.size(), 52U);
    auto id = zbase32::decode_fixed<32>(text);
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(std::vector<std::uint8_t>(id->begin(), id->end()), counting_bytes(32));
}

struct RejectCase {
    const char* name;
    std::string text;
    bool fixed_32;  // through decode_fixed<32> rather than decode
    DecodeError::Kind kind;
    // For InvalidLength this is the length of the text, not a position in it.
    std::size_t offset;
};

void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }

class ZBase32Rejects : public testing::TestWithParam<RejectCase> {};

TEST_P(ZBase32Rejects, WithKindAndOffset) {
    const auto& c = GetParam();
    const DecodeError expected{c.kind, Encoding::ZBase32, c.offset};
    if (c.fixed_32) {
        auto r = zbase32::decode_fixed<32>(c.text);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), expected) << r.error();
    } else {
        auto r = zbase32::decode(c.text);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), expected) << r.error();
    }
}

// Keeps the length right and every other character at `y`, the symbol for zero, so the replaced
// one is the only fault. `at` must be below 52.
std::string id_with(std::size_t at, char c) {
    std::string text(52, 'y');
    text[at] = c;
    return text;
}

using Kind = DecodeError::Kind;
// The last character of an id has one data bit, so 9 (11111) and b (00001) both set fill bits and
// fail although they belong to the alphabet. Without a fixed size, a length is wrong when five or
// more bits remain after the whole bytes: three characters are 15 bits, one byte and seven left
// over.
const RejectCase reject_cases[] = {
    {"Id51Chars", std::string(51, 'y'), true, Kind::InvalidLength, 51},
    {"Id53Chars", std::string(53, 'y'), true, Kind::InvalidLength, 53},
    {"IdEmpty", "", true, Kind::InvalidLength, 0},
    {"IdLastCharNine", std::string(51, 'y') + "9", true, Kind::NonZeroTrailingBits, 51},
    {"IdLastCharB", std::string(51, 'y') + "b", true, Kind::NonZeroTrailingBits, 51},
    {"IdLetterL", id_with(10, 'l'), true, Kind::InvalidCharacter, 10},
    {"IdLetterV", id_with(0, 'v'), true, Kind::InvalidCharacter, 0},
    {"IdDigitTwo", id_with(30, '2'), true, Kind::InvalidCharacter, 30},
    {"IdDigitZero", id_with(51, '0'), true, Kind::InvalidCharacter, 51},
    {"IdUpperCase", id_with(5, 'Y'), true, Kind::InvalidCharacter, 5},
    {"IdSpace", id_with(7, ' '), true, Kind::InvalidCharacter, 7},
    {"IdNulByte", id_with(3, '\0'), true, Kind::InvalidCharacter, 3},
    {"Length51NoByteCount", std::string(51, 'y'), false, Kind::InvalidLength, 51},
    {"LengthOne", "y", false, Kind::InvalidLength, 1},
    {"LengthThree", "yyy", false, Kind::InvalidLength, 3},
    {"LengthSix", "yyyyyy", false, Kind::InvalidLength, 6},
    {"OneByteWithFillBits", "cb", false, Kind::NonZeroTrailingBits, 1},
};

INSTANTIATE_TEST_SUITE_P(Bad, ZBase32Rejects, testing::ValuesIn(reject_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// 53 characters are 265 bits, which is 33 bytes and one fill bit, so the plain decoder accepts a
// length that decode_fixed<32> refuses.
TEST(ZBase32, FiftyThreeCharactersAreThirtyThreeBytesNotAnId) {
    auto r = zbase32::decode(std::string(53, 'y'));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->size(), 33U);
}

TEST(ZBase32, ErrorTextNamesEncodingFaultAndPlace) {
    auto r = zbase32::decode_fixed<32>(id_with(10, 'l'));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid z-base-32: character outside the alphabet at offset 10");
    auto length = zbase32::decode_fixed<32>(std::string(51, 'y'));
    ASSERT_FALSE(length);
    // A wrong length is worded with the length itself, without "at offset".
    EXPECT_EQ(length.error().message(), "invalid z-base-32: wrong length 51");
}

}  // namespace
}  // namespace vellumtide::platform::encoding
