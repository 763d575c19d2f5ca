/*
 * Tests the JSON nesting check with a table of texts, limits and expected answers, covering depth
 * at and past the limit, brackets inside strings, and unbalanced input.
 */
#include "vellumtide/encoding/json_nesting.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vellumtide::platform::encoding::json {
namespace {

struct NestingCase {
    const char* name;
    std::string text;
    std::size_t limit;
    bool within;
};

class Nesting : public testing::TestWithParam<NestingCase> {};

TEST_P(Nesting, CountsBracketsOutsideStrings) {
    EXPECT_EQ(nesting_within(GetParam().text, GetParam().limit), GetParam().within);
}

// "[[{"a":[]}]]" reaches depth 4, so a limit of 4 passes and one more pair fails. In the
// escaped-backslash row the second backslash is used up by the first, so the next quote closes the
// string and the brackets after it reach depth 3, over the limit of 2.
const NestingCase nesting_cases[] = {
    {"Scalar", "12", 0, true},
    {"OneObjectAtZero", "{}", 0, false},
    {"AtTheLimit", "[[{\"a\":[]}]]", 4, true},
    {"OnePast", "[[{\"a\":[[]]}]]", 4, false},
    {"SiblingsDoNotAddUp", "[[],[],{},[[]]]", 3, true},
    {"BracketsInAString", "[\"[[[[[{{{{\"]", 1, true},
    {"EscapedQuoteKeepsTheString", "[\"\\\"[[[[\"]", 1, true},
    {"EscapedBackslashEndsIt", "[\"\\\\\",[[]]]", 2, false},
    {"FortyThousandOpenings", std::string(40000, '['), max_nesting, false},
    {"StrayClosingsDoNotGoNegative", "]]]][[", 2, true},
    {"UnclosedStringHidesTheRest", "[\"[[[[[[", 1, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, Nesting, testing::ValuesIn(nesting_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vellumtide::platform::encoding::json
