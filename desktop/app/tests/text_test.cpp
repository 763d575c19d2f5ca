/*
 * Checks that lower() maps UTF-8 text by Unicode rules, a sigma by its place in the word, and that
 * lower() and to_text() both replace bytes that are not valid UTF-8 with U+FFFD.
 */
#include "base/os_text.hpp"

#include <gtest/gtest.h>

namespace vellumtide::desktop {
namespace {

struct LowerCase {
    std::string name;
    std::string in;
    std::string out;
};
// GoogleTest prints a parameter through this operator, so a failing case shows up by name.
std::ostream& operator<<(std::ostream& o, const LowerCase& c) { return o << c.name; }

const LowerCase lower_cases[] = {
    {"Ascii", "C:\\Data\\App", "c:\\data\\app"},
    {"LatinWithDiaeresis", "/D\xC3\x84TA", "/d\xC3\xA4ta"},                            // Ä -> ä
    {"CyrillicAndGreek", "\xD0\x9F\xCE\x94", "\xD0\xBF\xCE\xB4"},                      // П Δ -> п δ
    {"SigmaEndingAWord", "\xCE\x9F\xCE\xA3 x", "\xCE\xBF\xCF\x82 x"},                  // ΟΣ -> ος
    {"SigmaInsideAWord", "\xCE\xA3\xCE\x9F", "\xCF\x83\xCE\xBF"},                      // ΣΟ -> σο
    {"LoneSigma", "\xCE\xA3", "\xCF\x83"},                                              // Σ alone -> σ
    {"CapitalIWithDot", "\xC4\xB0", "i\xCC\x87"},                                       // İ -> i + U+0307
    {"InvalidBecomesReplacement", "A\xFF", "a\xEF\xBF\xBD"},
};

class Lower : public testing::TestWithParam<LowerCase> {};

TEST_P(Lower, MapsEveryLetter) { EXPECT_EQ(lower(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(Cases, Lower, testing::ValuesIn(lower_cases), [](const auto& i) { return i.param.name; });

TEST(ToText, RepairsInvalidSequencesOnly) {
    EXPECT_EQ(to_text("plain \xC3\xA4"), "plain \xC3\xA4");
    // A lead byte with no continuation byte after it becomes one U+FFFD, EF BF BD in UTF-8.
    EXPECT_EQ(to_text("\xC3"), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace vellumtide::desktop
