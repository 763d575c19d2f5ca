/*
 * Pins down the UTF-8 helpers from the outside: validation and the offset of its error, encoding
 * and decoding of single scalars, iteration, counting, cutting, trimming and character classes.
 * Validation and trimming run as parameterized suites over tables of named cases, while the other
 * tests build their input in place or sweep a whole range. The cutting sweeps check their results
 * with the validator, the counter and the decoder, so a fault in one of those can surface there
 * too.
 */
#include "vellumtide/encoding/utf8.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <vector>

// Checked while compiling, so an iterator that loses default construction, equality or a proper
// post-increment stops the build.
static_assert(std::forward_iterator<vellumtide::platform::encoding::utf8::Scalars::iterator>);

namespace vellumtide::platform::encoding {
namespace {

struct ValidateCase {
    const char* name;
    std::string text;
    bool valid;
    // Points at the lead byte, not at the byte that breaks the sequence: "x\xE0\x9F\xBF" goes
    // wrong at index 2 but reports 1. Valid rows hold 0, which is not compared.
    std::size_t offset;  // of the first bad sequence
};

// GoogleTest finds this through argument-dependent lookup and reports a failing case by its name
// instead of dumping the bytes of the struct.
void PrintTo(const ValidateCase& c, std::ostream* os) { *os << c.name; }

class Utf8Validate : public testing::TestWithParam<ValidateCase> {};

TEST_P(Utf8Validate, AcceptsWellFormedOnly) {
    const auto& c = GetParam();
    auto r = utf8::validate(c.text);
    EXPECT_EQ(utf8::is_valid(c.text), c.valid);
    if (c.valid) {
        EXPECT_TRUE(r) << r.error();
    } else {
        // Must stop here on an unexpected success, because a result that holds a value has no
        // error to read.
        ASSERT_FALSE(r);
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(r.error(), (DecodeError{DecodeError::Kind::InvalidUtf8, Encoding::Utf8, c.offset})) << r.error();
    }
}

// Boundaries of the well-formed byte sequences table (Unicode, chapter 3, table 3-7).
const ValidateCase validate_cases[] = {
    {"Empty", "", true, 0},
    {"AsciiWithNul", std::string("a\0b", 3), true, 0},
    {"AllLengths", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true, 0},
    {"LowestTwoByte", "\xC2\x80", true, 0},
    {"HighestBmp", "\xEF\xBF\xBF", true, 0},
    {"LastBeforeSurrogates", "\xED\x9F\xBF", true, 0},
    {"HighestScalar", "\xF4\x8F\xBF\xBF", true, 0},
    {"LoneContinuation", "ab\x80", false, 2},
    {"OverlongTwoByte", "\xC0\x80", false, 0},
    {"OverlongC1", "\xC1\xBF", false, 0},
    {"OverlongThreeByte", "x\xE0\x9F\xBF", false, 1},
    {"OverlongFourByte", "\xF0\x8F\xBF\xBF", false, 0},
    {"Surrogate", "\xED\xA0\x80", false, 0},
    {"AboveMaximum", "\xF4\x90\x80\x80", false, 0},
    {"F5Lead", "\xF5\x80\x80\x80", false, 0},
    {"FFByte", "\xFF", false, 0},
    {"TruncatedAtEnd", "ok\xE2\x82", false, 2},
    {"TruncatedBeforeAscii", "\xE2\x82x", false, 0},
    {"MissingFourthByte", "\xF0\x9F\x98 ", false, 0},
};

// The case name becomes part of the test name, so it must be unique in its table and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Bytes, Utf8Validate, testing::ValuesIn(validate_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8Scalars, EveryScalarEncodesAndDecodesBack) {
    std::string buffer;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        // Surrogates have no UTF-8 form and are written as U+FFFD, so they could not decode back
        // to themselves.
        if (c >= 0xD800 && c <= 0xDFFF) {
            continue;
        }
        // append_scalar adds at the end; without clearing, decode_scalar would find the previous
        // scalar first.
        buffer.clear();
        utf8::append_scalar(buffer, c);
        auto decoded = utf8::decode_scalar(buffer);
        ASSERT_TRUE(decoded) << static_cast<std::uint32_t>(c);
        ASSERT_EQ(decoded->scalar, c);
        // Catches an encoder that writes extra bytes after a sequence the decoder is content with.
        ASSERT_EQ(decoded->length, buffer.size());
    }
}

TEST(Utf8Scalars, SurrogateAndOutOfRangeAppendReplacement) {
    std::string out;
    utf8::append_scalar(out, 0xD800);
    utf8::append_scalar(out, 0x110000);
    EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf8Scalars, IterationGivesScalarsOffsetsAndReplacesBadBytes) {
    struct Step {
        char32_t scalar;
        std::size_t offset;
        bool operator==(const Step&) const = default;
    };
    // Offsets count bytes: the scalars before the last take 1, 2, 1 and 3 bytes, so it starts at
    // 7. The lone FF uses up one byte and iteration resumes right behind it, at 4.
    const std::string text = "a\xC3\xA9\xFF\xE2\x82\xAC\xF0\x9F\x98\x80";
    std::vector<Step> steps;
    const utf8::Scalars scalars(text);
    for (auto it = scalars.begin(); it != scalars.end(); ++it) {
        steps.push_back({*it, it.offset()});
    }
    EXPECT_EQ(steps, (std::vector<Step>{{U'a', 0}, {0xE9, 1}, {0xFFFD, 3}, {0x20AC, 4}, {0x1F600, 7}}));
}

TEST(Utf8Count, CountsScalarsNotBytes) {
    EXPECT_EQ(utf8::count_scalars(""), 0U);
    EXPECT_EQ(utf8::count_scalars("abc"), 3U);
    EXPECT_EQ(utf8::count_scalars("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 4U);
}

// One scalar of each length, so every cut point meets every kind of boundary.
const std::string mixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z\xC3\xA9";

TEST(Utf8Cut, CutCharsNeverSplitsAScalar) {
    const std::size_t total = utf8::count_scalars(mixed);
    // Goes one past the end: the text has six scalars, so n = 7 asks for more than there are and
    // must give the whole text.
    for (std::size_t n = 0; n <= total + 1; ++n) {
        const std::string_view cut = utf8::cut_chars(mixed, n);
        EXPECT_TRUE(utf8::is_valid(cut)) << n;
        EXPECT_EQ(utf8::count_scalars(cut), std::min(n, total)) << n;
        EXPECT_EQ(mixed.substr(0, cut.size()), cut) << n;
        // truncate_chars changes its argument, so each round needs a fresh copy; the result must
        // agree with cut_chars.
        std::string in_place = mixed;
        utf8::truncate_chars(in_place, n);
        EXPECT_EQ(in_place, cut) << n;
    }
}

TEST(Utf8Cut, TwoCharactersWithATwoByteSecondKeepThreeBytes) {
    // The literal is split because b, c and d are hex digits and would otherwise be read as part
    // of the \xA9 escape.
    std::string text = "a\xC3\xA9" "bcd";
    utf8::truncate_chars(text, 2);
    EXPECT_EQ(text, "a\xC3\xA9");
}

TEST(Utf8Cut, CutBytesBacksOffToABoundary) {
    // Covers limits inside a scalar as well as on a boundary: max = 2 falls between the two bytes
    // of the second scalar, so only the first byte may stay.
    for (std::size_t max = 0; max <= mixed.size() + 1; ++max) {
        const std::string_view cut = utf8::cut_bytes(mixed, max);
        EXPECT_TRUE(utf8::is_valid(cut)) << max;
        EXPECT_LE(cut.size(), max);
        EXPECT_EQ(mixed.substr(0, cut.size()), cut) << max;
        // Maximal: the next scalar would not have fitted.
        if (cut.size() < mixed.size()) {
            auto next = utf8::decode_scalar(std::string_view(mixed).substr(cut.size()));
            ASSERT_TRUE(next);
            EXPECT_GT(cut.size() + next->length, max) << max;
        }
    }
    // 63 + 2 = 65 bytes, so a limit of 64 lands inside the last scalar and the whole of it has to
    // go.
    const std::string label = std::string(63, 'a') + "\xC3\xA9";
    EXPECT_EQ(utf8::cut_bytes(label, 64), std::string(63, 'a'));
    EXPECT_EQ(utf8::cut_bytes(std::string(70, 'a'), 64), std::string(64, 'a'));
}

TEST(Utf8Classes, WhiteSpaceIsExactlyTheUnicodeSet) {
    // Unicode PropList.txt, White_Space.
    const std::vector<char32_t> white = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                                         0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                         0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    std::vector<char32_t> found;
    // Runs upwards, and vectors compare in order, so the expected list must stay sorted; one
    // missing or surplus scalar fails the test.
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (utf8::is_white_space(c)) {
            found.push_back(c);
        }
    }
    EXPECT_EQ(found, white);
    // Look-alikes that are not White_Space.
    for (char32_t c : {0x1C, 0x1F, 0x180E, 0x200B, 0x2060, 0xFEFF}) {
        EXPECT_FALSE(utf8::is_white_space(c)) << static_cast<std::uint32_t>(c);
    }
}

TEST(Utf8Classes, ControlIsC0DeleteAndC1) {
    std::size_t count = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        count += utf8::is_control(c) ? 1 : 0;
    }
    // 32 for 0x00 to 0x1F, then 33 for 0x7F together with 0x80 to 0x9F.
    EXPECT_EQ(count, 32U + 33U);
    EXPECT_TRUE(utf8::is_control(0x00));
    EXPECT_TRUE(utf8::is_control(0x1F));
    EXPECT_FALSE(utf8::is_control(0x20));
    EXPECT_FALSE(utf8::is_control(0x7E));
    EXPECT_TRUE(utf8::is_control(0x7F));
    EXPECT_TRUE(utf8::is_control(0x9F));
    EXPECT_FALSE(utf8::is_control(0xA0));
}

TEST(Utf8Classes, AsciiIsEveryByteBelow0x80) {
    EXPECT_TRUE(utf8::is_ascii(""));
    // The explicit length keeps the NUL and the b behind it; a plain literal would end at the NUL.
    EXPECT_TRUE(utf8::is_ascii(std::string("a\x7f\0b", 4)));
    EXPECT_FALSE(utf8::is_ascii("caf\xc3\xa9"));
    EXPECT_FALSE(utf8::is_ascii("\x80"));
    EXPECT_FALSE(utf8::is_ascii("ok\xff"));
}

struct TrimCase {
    const char* name;
    std::string text;
    std::string trimmed;
    std::string start_only;
    std::string end_only;
};

void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }

class Utf8Trim : public testing::TestWithParam<TrimCase> {};

TEST_P(Utf8Trim, RemovesWhiteSpaceAtTheEnds) {
    const auto& c = GetParam();
    EXPECT_EQ(utf8::trim(c.text), c.trimmed);
    EXPECT_EQ(utf8::trim_start(c.text), c.start_only);
    EXPECT_EQ(utf8::trim_end(c.text), c.end_only);
}

// Trimming stops at the first thing that is not white space, and malformed bytes count as such. In
// "StopsAtBadBytes" the start loses one space before FF, while the end loses nothing because the
// text closes with a cut-off sequence.
const TrimCase trim_cases[] = {
    {"Empty", "", "", "", ""},
    {"OnlySpaces", "   ", "", "", ""},
    {"AsciiAround", " \t a b \r\n", "a b", "a b \r\n", " \t a b"},
    {"UnicodeSpaces", "\xE3\x80\x80\xC2\xA0x\xE2\x80\xA9\xC2\x85", "x", "x\xE2\x80\xA9\xC2\x85",
     "\xE3\x80\x80\xC2\xA0x"},
    {"ZeroWidthSpaceStays", "\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF",
     "\xE2\x80\x8Bx\xEF\xBB\xBF"},
    {"StopsAtBadBytes", " \xFF \xE2\x80", "\xFF \xE2\x80", "\xFF \xE2\x80", " \xFF \xE2\x80"},
    {"FileSeparatorStays", "\x1Cx\x1F", "\x1Cx\x1F", "\x1Cx\x1F", "\x1Cx\x1F"},
};

INSTANTIATE_TEST_SUITE_P(Texts, Utf8Trim, testing::ValuesIn(trim_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vellumtide::platform::encoding
