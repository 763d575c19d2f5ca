/*
 * Checks how numbered placeholders in a text are filled and which language codes are accepted.
 * Each rule of the filling is one named row of a table, run as its own test, while the codes are
 * compared directly in a single test.
 */
#include "base/i18n.hpp"

#include <gtest/gtest.h>

namespace vellumtide::desktop::i18n {
namespace {

struct FillCase {
    std::string name;
    std::string text;
    std::vector<std::string> args;
    std::string out;
};
std::ostream& operator<<(std::ostream& o, const FillCase& c) { return o << c.name; }

// A text is read once from left to right: in "%%1" the pair is used up first and gives "%", so the
// 1 after it is plain text. One digit at most belongs to a placeholder, so "%10" is argument 1
// followed by "0".
const FillCase fill_cases[] = {
    {"TwoPercentSignsAreOne", "%%", {}, "%"},
    {"PairThenDigitIsPlainText", "%%1", {"x"}, "%1"},
    {"MissingArgumentStays", "%1", {}, "%1"},
    {"ThirdOfTwoStays", "%3", {"a", "b"}, "%3"},
    {"ZeroIsNoPlaceholder", "%0", {"a"}, "%0"},
    {"LetterIsNoPlaceholder", "%a", {"x"}, "%a"},
    {"BeforeNonAsciiLetter", "%\xC3\xA4", {"x"}, "%\xC3\xA4"},
    {"TrailingPercentStays", "100%", {}, "100%"},
    {"OnlyOneDigitBelongs", "%10", {"a"}, "a0"},
    {"ArgumentIsNotScanned", "%1", {"%2"}, "%2"},
    {"AnyOrder", "%2 and %1", {"a", "b"}, "b and a"},
    {"Repeated", "%1%1", {"x"}, "xx"},
    {"NinthArgument", "%9", {"1", "2", "3", "4", "5", "6", "7", "8", "nine"}, "nine"},
    {"Sentence", "Dropped %1 queued item(s) for %2 (device unpaired).", {"3", "Aster"},
     "Dropped 3 queued item(s) for Aster (device unpaired)."},
};

class FillArgs : public testing::TestWithParam<FillCase> {};

TEST_P(FillArgs, FillsPlaceholdersOnce) {
    EXPECT_EQ(fill_args(GetParam().text, GetParam().args), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Cases, FillArgs, testing::ValuesIn(fill_cases), [](const auto& i) { return i.param.name; });

TEST(SupportedLanguage, OnlyTheTableCodesByteForByte) {
    EXPECT_EQ(supported_language("zh_CN"), "zh_CN");
    EXPECT_EQ(supported_language("de"), "de");
    // Near misses in case, region, prefix and leading space; each must give the empty string.
    for (std::string_view foreign : {"EN", "de_DE", "fr", "zh", " de"}) EXPECT_EQ(supported_language(foreign), "") << foreign;
}

}  // namespace
}  // namespace vellumtide::desktop::i18n
