/*
 * Pins down the 52-character z-base-32 text form of a 32-byte DeviceId in both directions. Fixed
 * byte patterns from `filled` and `counting` are turned into text and compared with known strings,
 * then a parameterised table feeds variations of one good text back through `from_str`. Every
 * accepted variation must give the same id as `counting()`, so the table checks tolerance and
 * exact decoding together.
 */
#include "vellumtide/protocol/device_id.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <unordered_set>

namespace vellumtide::protocol {
namespace {

DeviceId filled(std::uint8_t byte) {
    DeviceId::Bytes bytes;
    bytes.fill(byte);
    return DeviceId(bytes);
}

// Bytes 0 to 31 in order: no two are equal, so a swapped or misplaced byte changes the text, which
// `filled` could not show.
DeviceId counting() {
    DeviceId::Bytes bytes;
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    return DeviceId(bytes);
}

TEST(DeviceId, ZeroBytesShowAsFiftyTwoY) {
    const DeviceId id = filled(0x00);
    EXPECT_EQ(id.to_string(), std::string(52, 'y'));
    EXPECT_EQ(id.short_form(), "yyyyyyyy");
    EXPECT_EQ(id.debug_string(), "DeviceId(yyyyyyyy)");
}

// 256 bits fill 51 characters of five bits and leave one bit over. That bit is padded with four
// zeros, so all ones end in 10000, value 16, which is 'o', not '9'.
TEST(DeviceId, AllOnesEndInO) { EXPECT_EQ(filled(0xFF).to_string(), std::string(51, '9') + "o"); }

TEST(DeviceId, CountingBytesGiveTheirZBase32Text) {
    // Computed independently, bit by bit, from the alphabet.
    const std::string text = counting().to_string();
    EXPECT_EQ(text, "yyyoryarywdyqnyjbefoadeqbhebnrounoktcfaadrpbs8y7daxo");
    EXPECT_EQ(counting().short_form(), "yyyoryar");
}

// Inserting a plain string here would add 28 asterisks to reach width 80.
TEST(DeviceId, DisplayIgnoresWidthAndFill) {
    std::ostringstream os;
    os.width(80);
    os.fill('*');
    os << filled(0);
    EXPECT_EQ(os.str(), std::string(52, 'y'));
}

TEST(DeviceId, DisplayThenParseGivesSameBytes) {
    for (int seed = 0; seed < 64; ++seed) {
        DeviceId::Bytes bytes;
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(seed * 37 + i * 101 + (i >> 2));
        const DeviceId id(bytes);
        auto back = DeviceId::from_str(id.to_string());
        ASSERT_TRUE(back.has_value()) << id.to_string();
        EXPECT_EQ(*back, id);
    }
}

struct ParseCase {
    const char* name;
    std::string text;
    bool ok;
};

class DeviceIdParse : public testing::TestWithParam<ParseCase> {};

TEST_P(DeviceIdParse, AcceptsOnlyTheTextForm) {
    auto r = DeviceId::from_str(GetParam().text);
    EXPECT_EQ(r.has_value(), GetParam().ok);
    if (GetParam().ok) {
        EXPECT_EQ(*r, counting());
    }
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Must stay above `parse_cases`: namespace-scope objects in one source file are initialised in
// order, and the table's entries are built from this string.
const std::string good = counting().to_string();

// `InnerSpace` and `NonAscii` keep the length at 52 bytes, so they are refused for their content.
// `NonZeroTrailingBits` swaps the final 'o' (10000) for '9' (11111), setting padding bits that
// must be zero.
const ParseCase parse_cases[] = {
    {"Canonical", good, true},
    {"UpperCase", upper(good), true},
    {"SurroundingSpaces", "  " + good + " ", true},
    {"TabsAndTrailingLineBreak", "\t" + good + "\r\n", true},
    {"NoBreakSpace", "\xC2\xA0" + good + "\xE3\x80\x80", true},
    {"Empty", "", false},
    {"FiftyOneChars", good.substr(0, 51), false},
    {"FiftyThreeChars", good + "y", false},
    {"NonZeroTrailingBits", good.substr(0, 51) + "9", false},
    {"LetterL", "l" + good.substr(1), false},
    {"LetterV", "v" + good.substr(1), false},
    {"DigitTwo", "2" + good.substr(1), false},
    {"DigitZero", "0" + good.substr(1), false},
    {"InnerSpace", good.substr(0, 20) + " " + good.substr(21), false},
    {"NonAscii", "\xC3\xA9" + good.substr(2), false},
};

INSTANTIATE_TEST_SUITE_P(Table, DeviceIdParse, testing::ValuesIn(parse_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceId, FromBytesNeedsExactly32) {
    const std::uint8_t raw[33] = {};
    EXPECT_FALSE(DeviceId::from_bytes(std::span(raw, 31)).has_value());
    EXPECT_FALSE(DeviceId::from_bytes(std::span(raw, 33)).has_value());
    EXPECT_EQ(*DeviceId::from_bytes(std::span(raw, 32)), DeviceId());
}

TEST(DeviceId, WorksAsHashKey) {
    std::unordered_set<DeviceId> set{filled(1), filled(2), filled(1)};
    EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace vellumtide::protocol
