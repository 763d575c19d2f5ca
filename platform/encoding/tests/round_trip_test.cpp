// Every codec gives back what it was given, for every length from 0 to 64.

#include "vellumtide/encoding/base64.hpp"
#include "vellumtide/encoding/form.hpp"
#include "vellumtide/encoding/hex.hpp"
#include "vellumtide/encoding/utf8.hpp"
#include "vellumtide/encoding/zbase32.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace vellumtide::platform::encoding {
namespace {

// Runs through every remainder of the 3-byte and 5-byte groups many times over.
constexpr std::size_t max_length = 64;

// The seed is fixed by the caller, so a failing length gives the same bytes again when the test is
// rerun with the same standard library.
std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 gen(seed);
    // Drawn as int and narrowed below, because the standard does not allow this distribution with
    // 8-bit types.
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(byte(gen));
    }
    return bytes;
}

// Plain function pointers let one test body drive each codec. length gives the expected text size
// for a byte count.
struct BinaryCodec {
    const char* name;
    std::string (*encode)(std::span<const std::uint8_t>);
    std::expected<std::vector<std::uint8_t>, DecodeError> (*decode)(std::string_view);
    std::size_t (*length)(std::size_t);
};

void PrintTo(const BinaryCodec& c, std::ostream* os) { *os << c.name; }

class BinaryRoundTrip : public testing::TestWithParam<BinaryCodec> {};

TEST_P(BinaryRoundTrip, EveryLengthUpTo64) {
    const auto& codec = GetParam();
    for (std::size_t n = 0; n <= max_length; ++n) {
        // Random bytes plus the all-ones pattern, which sets every fill bit an encoder could leak.
        for (const auto& bytes : {random_bytes(n, static_cast<std::uint32_t>(n)), std::vector<std::uint8_t>(n, 0xFF)}) {
            const std::string text = codec.encode(bytes);
            // Compares the real size with the length function, so callers that size buffers by it
            // can rely on the two agreeing.
            EXPECT_EQ(text.size(), codec.length(n)) << "length " << n;
            auto back = codec.decode(text);
            ASSERT_TRUE(back) << "length " << n << ": " << back.error();
            EXPECT_EQ(*back, bytes) << "length " << n;
        }
    }
}

// canonical_cases picks entries by index, so adding or moving a row here means updating the
// indexes there. The hex length is a lambda without captures, which converts to the function
// pointer.
const BinaryCodec binary_codecs[] = {
    {"ZBase32", zbase32::encode, zbase32::decode, zbase32::encoded_length},
    {"Base64", base64::encode, base64::decode, base64::encoded_length},
    {"Base64Url", base64url::encode, base64url::decode, base64url::encoded_length},
    {"Hex", hex::encode, hex::decode, [](std::size_t n) { return n * 2; }},
};

INSTANTIATE_TEST_SUITE_P(Codecs, BinaryRoundTrip, testing::ValuesIn(binary_codecs),
                         [](const auto& info) { return std::string(info.param.name); });

struct CanonicalCase {
    const char* name;
    BinaryCodec codec;
    std::string_view symbols;  // the alphabet plus characters that must never be accepted
    // Longest text to try. The work grows as the number of symbols to this power: 10 symbols at
    // length 5 already make 100000 texts.
    std::size_t max_length;
};

void PrintTo(const CanonicalCase& c, std::ostream* os) { *os << c.name; }

class AcceptsOnlyCanonical : public testing::TestWithParam<CanonicalCase> {};

// Every short text over the symbols: a text decodes exactly when it is what the encoder writes for
// the decoded bytes, so no two texts decode to the same bytes.
TEST_P(AcceptsOnlyCanonical, EveryShortText) {
    const auto& c = GetParam();
    std::string text;
    std::size_t accepted = 0;
    for (std::size_t length = 0; length <= c.max_length; ++length) {
        // Works like an odometer: each position holds an index into the symbols, and together they
        // run through every combination of this length.
        std::vector<std::size_t> digits(length, 0);
        while (true) {
            text.resize(length);
            for (std::size_t i = 0; i < length; ++i) {
                text[i] = c.symbols[digits[i]];
            }
            if (auto decoded = c.codec.decode(text)) {
                ++accepted;
                // Encoding the decoded bytes must give back the same text. A decoder that ignored
                // nonzero fill bits would accept a second spelling and fail here.
                ASSERT_EQ(c.codec.encode(*decoded), text);
            }
            std::size_t i = 0;
            // Adds one at position 0 and carries to the right. With 10 symbols, indexes 9,0 become
            // 0,1.
            while (i < length && ++digits[i] == c.symbols.size()) {
                digits[i++] = 0;
            }
            // The carry ran off the end, so all combinations are done. Length 0 gets here after
            // trying the empty text once.
            if (i == length) {
                break;
            }
        }
    }
    // The empty text already counts as one, so at least one text with content must decode too;
    // otherwise the check above would prove nothing.
    EXPECT_GT(accepted, 1U);
}

// Each row lists symbols together with characters from outside the alphabet, so the decoder meets
// both. The base64 codecs use only part of their alphabet to keep the search short.
const CanonicalCase canonical_cases[] = {
    {"ZBase32", binary_codecs[0], "ybndrfg8ejkmcpqxot1uwisza345h769lY", 4},
    // Symbols for 0, 1, 2, 16, 32, 48, 62 and 63 set each of the six bits, low ones included.
    {"Base64", binary_codecs[1], "ABCQgw+/=-", 5},
    {"Base64Url", binary_codecs[2], "ABCQgw-_=+", 5},
    {"Hex", binary_codecs[3], "0123456789abcdefgx", 4},
};

INSTANTIATE_TEST_SUITE_P(Codecs, AcceptsOnlyCanonical, testing::ValuesIn(canonical_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Texts of n scalars drawn from ASCII letters, space, query syntax and multi-byte characters.
std::string random_text(std::size_t n, std::uint32_t seed) {
    // Has characters of one to four bytes, including the zero character and the highest code
    // point. U+FFFD is there as a genuine character, not as a sign of an error.
    static constexpr char32_t pool[] = {U'a', U'Z', U'7', U' ', U'+', U'%', U'&', U'=', U'~', U'*',
                                        0x00,  0x7F,  0xE9,  0x20AC, 0x3000, 0xFFFD, 0x1F600, 0x10FFFF};
    std::mt19937 gen(seed);
    // The upper bound is inclusive, hence the minus one.
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pool) - 1);
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
        utf8::append_scalar(text, pool[pick(gen)]);
    }
    return text;
}

TEST(TextRoundTrip, FormEveryLengthUpTo64) {
    for (std::size_t n = 0; n <= max_length; ++n) {
        const std::string text = random_text(n, static_cast<std::uint32_t>(n));
        const std::string encoded = form::encode(text);
        // Both searches must stop at the same place: the first special character is "%" or "+", or
        // there is none and both return npos.
        EXPECT_EQ(encoded.find_first_of(" &=+%~"), encoded.find_first_of("%+")) << "only escapes and plus signs";
        auto back = form::decode(encoded);
        ASSERT_TRUE(back) << "length " << n << ": " << back.error();
        EXPECT_EQ(*back, text) << "length " << n;
    }
}

TEST(TextRoundTrip, Utf8EveryLengthUpTo64) {
    for (std::size_t n = 0; n <= max_length; ++n) {
        // The offset of 1000 keeps these seeds apart from those of the form test, which uses 0 to
        // 64.
        const std::string text = random_text(n, static_cast<std::uint32_t>(n) + 1000);
        // Checked first because the steps below depend on it: the count is exact only for valid
        // text, and the iterator would replace bad bytes with U+FFFD.
        ASSERT_TRUE(utf8::is_valid(text));
        EXPECT_EQ(utf8::count_scalars(text), n);
        std::string rebuilt;
        // Decoding each character and writing it again must restore the same bytes, which tests
        // the iterator and append_scalar against each other.
        for (const char32_t c : utf8::Scalars(text)) {
            utf8::append_scalar(rebuilt, c);
        }
        EXPECT_EQ(rebuilt, text) << "length " << n;
    }
}

}  // namespace
}  // namespace vellumtide::platform::encoding
