/*
 * Tests form encoding of single texts and of whole field lists. Single texts must encode to an
 * exact spelling and decode back, while the field tests cover joining, splitting and error
 * positions within a whole query. The reject table separates broken percent escapes from escapes
 * that are well written but yield invalid UTF-8.
 */
#include "vellumtide/encoding/form.hpp"

#include <gtest/gtest.h>

namespace vellumtide::platform::encoding {
namespace {

// A text and its one expected encoding; the test also decodes that encoding and expects the text
// again.
struct EncodeCase {
    const char* name;
    std::string text;
    std::string encoded;
};

void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class FormEncode : public testing::TestWithParam<EncodeCase> {};

TEST_P(FormEncode, EncodesAndDecodesBack) {
    const auto& c = GetParam();
    EXPECT_EQ(form::encode(c.text), c.encoded);
    auto back = form::decode(c.encoded);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, c.text);
}

// Letters, digits and the four marks * - . _ stay as they are, a space becomes "+", and other
// bytes become upper-case escapes, "~" included. The control row passes a length of 4 because the
// text holds a zero byte that would otherwise end it early.
const EncodeCase encode_cases[] = {
    {"Empty", "", ""},
    {"Unreserved", "AZaz09*-._", "AZaz09*-._"},
    {"Space", "My PC", "My+PC"},
    {"OnlySpaces", "  ", "++"},
    {"Plus", "a+b", "a%2Bb"},
    {"QuerySyntax", "&=?#%", "%26%3D%3F%23%25"},
    {"Tilde", "~", "%7E"},
    {"Reserved", "!$'()/:;@[],", "%21%24%27%28%29%2F%3A%3B%40%5B%5D%2C"},
    {"Controls", std::string("\t\n\0\x7F", 4), "%09%0A%00%7F"},
    {"Accented", "Zo\xC3\xAB", "Zo%C3%AB"},
    {"Cjk", "\xE6\x97\xA5\xE6\x9C\xAC", "%E6%97%A5%E6%9C%AC"},
    {"Emoji", "\xF0\x9F\x98\x80", "%F0%9F%98%80"},
    {"Addresses", "192.168.1.20:51000,[fd00::5]:51000", "192.168.1.20%3A51000%2C%5Bfd00%3A%3A5%5D%3A51000"},
};

INSTANTIATE_TEST_SUITE_P(Texts, FormEncode, testing::ValuesIn(encode_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FormFields, JoinsInOrderAndKeepsEmptyValues) {
    // Order matters here: the expected text lists the fields as given, not sorted. An empty value
    // still keeps its "=", and names are encoded just like values.
    EXPECT_EQ(form::encode_fields({{"v", "0"}, {"s", "a-_b"}, {"n", "Caf\xC3\xA9 PC"}, {"a", "10.0.0.1:9"}}),
              "v=0&s=a-_b&n=Caf%C3%A9+PC&a=10.0.0.1%3A9");
    EXPECT_EQ(form::encode_fields({{"v", "0"}, {"n", ""}}), "v=0&n=");
    EXPECT_EQ(form::encode_fields({{"a b", "&"}}), "a+b=%26");
    EXPECT_EQ(form::encode_fields({}), "");
}

TEST(FormFields, DecodeGivesBackEncodedFields) {
    // The value "a&b=c d" contains both separators, so the round trip works only if they are
    // escaped before the fields are joined.
    const std::vector<form::Field> fields = {{"v", "0"}, {"n", "a&b=c d"}, {"e", ""}, {"x", "\xC3\xA9"}};
    auto back = form::decode_fields(form::encode_fields(fields));
    ASSERT_TRUE(back) << back.error();
    // Must stop the test on a mismatch, since the loop indexes the decoded list by the size of the
    // original one.
    ASSERT_EQ(back->size(), fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ((*back)[i], (form::DecodedField{std::string(fields[i].name), std::string(fields[i].value)}));
    }
}

TEST(FormFields, DecodeSkipsEmptyPiecesAndReadsBareNames) {
    // Empty pieces between "&" signs vanish, a bare "b" reads as a name with an empty value, and
    // only the first "=" splits, so "c=x=y" has the value "x=y".
    auto r = form::decode_fields("&a=1&&b&c=x=y&");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (std::vector<form::DecodedField>{{"a", "1"}, {"b", ""}, {"c", "x=y"}}));
}

TEST(FormFields, DecodeErrorOffsetIsInTheQuery) {
    auto r = form::decode_fields("v=0&n=%G0");
    ASSERT_FALSE(r);
    // "v=0&n=" is six characters long, so the bad escape is at 6 in the whole query, although it
    // is at 0 within its own value.
    EXPECT_EQ(r.error(), (DecodeError{DecodeError::Kind::InvalidEscape, Encoding::Form, 6})) << r.error();
}

TEST(FormDecode, AcceptsLowerCaseEscapesAndRawText) {
    // The decoder accepts more than the encoder writes: lower-case escapes and unescaped UTF-8
    // bytes. An escaped plus stays a plus, while a raw one becomes a space.
    auto r = form::decode("%c3%a9+x%2b\xC3\xA9");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "\xC3\xA9 x+\xC3\xA9");
}

struct RejectCase {
    const char* name;
    std::string text;
    DecodeError::Kind kind;
    std::size_t offset;
};

void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }

class FormRejects : public testing::TestWithParam<RejectCase> {};

TEST_P(FormRejects, WithKindAndOffset) {
    const auto& c = GetParam();
    auto r = form::decode(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (DecodeError{c.kind, Encoding::Form, c.offset})) << r.error();
}

using Kind = DecodeError::Kind;
// An escape error points at its "%", even when the second digit is the bad one. In "%+1" the plus
// is neither a sign nor a space. The UTF-8 rows have valid escapes whose bytes are wrong: ED A0 80
// would be the surrogate U+D800, and C0 AF an overlong "/".
const RejectCase reject_cases[] = {
    {"LonePercent", "ab%", Kind::InvalidEscape, 2},
    {"OneDigit", "%4", Kind::InvalidEscape, 0},
    {"NonHexDigit", "x%G1", Kind::InvalidEscape, 1},
    {"SecondNonHex", "%4Z", Kind::InvalidEscape, 0},
    {"PercentPlus", "%+1", Kind::InvalidEscape, 0},
    {"TruncatedSequence", "ab%C3", Kind::InvalidUtf8, 2},
    {"InvalidByte", "a+%FF", Kind::InvalidUtf8, 2},
    {"EncodedSurrogate", "%ED%A0%80", Kind::InvalidUtf8, 0},
    {"OverlongSlash", "%C0%AF", Kind::InvalidUtf8, 0},
    {"RawInvalidByte", "ok\xFF", Kind::InvalidUtf8, 2},
};

INSTANTIATE_TEST_SUITE_P(Bad, FormRejects, testing::ValuesIn(reject_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vellumtide::platform::encoding
