#include "vellumtide/protocol/messages/text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vellumtide::protocol::messages {
namespace {

struct CheckCase {
    std::string name;
    std::string input;
    bool accepted;
};

std::string case_name(const testing::TestParamInfo<CheckCase>& info) { return info.param.name; }

std::string segments(int count) {
    std::string path = "a";
    for (int i = 1; i < count; ++i) {
        path += "/a";
    }
    return path;
}

// Five segments: three of 255 bytes, one of `fourth` bytes, then "a"; 1,024 bytes for 254.
std::string long_path(std::size_t fourth) {
    return std::string(255, 'a') + "/" + std::string(255, 'b') + "/" + std::string(255, 'c') + "/" +
           std::string(fourth, 'd') + "/a";
}

// --- file names ---------------------------------------------------------------------------

class FileName : public testing::TestWithParam<CheckCase> {};

TEST_P(FileName, Check) { EXPECT_EQ(is_valid_file_name(GetParam().input), GetParam().accepted); }

INSTANTIATE_TEST_SUITE_P(Table, FileName, testing::ValuesIn(std::vector<CheckCase>{
    {"Empty", "", false},
    {"Bytes255", std::string(255, 'a'), true},
    {"Bytes254", std::string(254, 'a'), true},
    {"Bytes256", std::string(256, 'a'), false},
    {"SingleDot", ".", false},
    {"TwoDots", "..", false},
    {"ThreeDotsWindowsStripsToNothing", "...", false},
    {"DotsAndSpaces", ".. ", false},
    {"LeadingDot", ".profile", true},
    {"SpacesAndDots", "my report.v2.final.pdf", true},
    {"Slash", "a/b", false},
    {"Backslash", "a\\b", false},
    {"Bell", "a\x07" "b", false},
    {"NextLine", "a\u0085b", false},
    {"Delete", "a\x7f", false},
    {"NoBreakSpace", "a\u00a0b", true},
    {"OtherScript", "\u5199\u771f.jpg", true},
    {"OtherScriptWithSlash", "\u5199/\u771f.jpg", false},
    {"OtherScriptWithAlternateStream", "\u5199.jpg:hidden", false},
    {"AlternateStream", "file.txt:hidden", false},
    {"DeviceCon", "CON", false},
    {"DeviceLowerNulWithExtension", "nul.txt", false},
    {"DeviceComWithTrailingSpace", "COM1 .log", false},
    {"DeviceLpt9", "lpt9", false},
    {"DeviceComSuperscript", "COM\u00b9", false},
    {"DeviceConout", "conout$", false},
    {"DeviceCom0", "COM0", false},
    {"DeviceLowerLpt0WithExtension", "lpt0.txt", false},
    {"DeviceNulWithNoBreakSpaceBeforeExtension", "NUL\u00a0.txt", false},
    {"RightToLeftOverride", "photo\u202egpj.exe", false},
    {"LeftToRightMark", "a\u200eb.txt", false},
    {"RightToLeftIsolate", "a\u2067b.txt", false},
    {"PopDirectionalIsolate", "a\u2069.txt", false},
    {"ArabicLetterMark", "a\u061cb.txt", false},
    {"ZeroWidthJoinerIsNotBidi", "a\u200db.txt", true},
    {"NotDeviceCom0Less", "COM", true},
    {"NotDeviceCom10", "COM10", true},
    {"NotDeviceConsole", "console.txt", true},
    {"NotDeviceAuxiliary", "auxiliary", true},
}), case_name);

// --- relative and storage paths -----------------------------------------------------------

class RelativePath : public testing::TestWithParam<CheckCase> {};

TEST_P(RelativePath, Check) { EXPECT_EQ(is_valid_relative_path(GetParam().input), GetParam().accepted); }

INSTANTIATE_TEST_SUITE_P(Table, RelativePath, testing::ValuesIn(std::vector<CheckCase>{
    {"ThreeSegments", "a/b/c", true},
    {"LeadingSlash", "/a/b", false},
    {"TrailingSlash", "a/b/", false},
    {"DoubleSlash", "a//b", false},
    {"ParentSegment", "a/../b", false},
    {"CurrentSegment", "a/./b", false},
    {"Empty", "", false},
    {"Segments31", segments(31), true},
    {"Segments32", segments(32), true},
    {"Segments33", segments(33), false},
    {"Bytes1024", long_path(254), true},
    {"Bytes1025", long_path(255), false},
    {"DeviceSegment", "docs/aux/x", false},
    {"StreamSegment", "docs/a:b", false},
}), case_name);

class StoragePath : public testing::TestWithParam<CheckCase> {};

TEST_P(StoragePath, Check) { EXPECT_EQ(is_valid_storage_path(GetParam().input), GetParam().accepted); }

INSTANTIATE_TEST_SUITE_P(Table, StoragePath, testing::ValuesIn(std::vector<CheckCase>{
    {"ThreeSegments", "DCIM/Camera/img.jpg", true},
    {"LeadingSlash", "/DCIM", false},
    {"TrailingSlash", "DCIM/", false},
    {"Empty", "", false},
    {"DoubleSlash", "DCIM//a", false},
    {"ParentSegment", "DCIM/..", false},
    {"Segments32", segments(32), true},
    {"Segments33", segments(33), false},
    {"Bytes1024", long_path(254), true},
    {"Bytes1025", long_path(255), false},
}), case_name);

// --- package names and install ids ------------------------------------------------------------

class PackageName : public testing::TestWithParam<CheckCase> {};

TEST_P(PackageName, Check) { EXPECT_EQ(is_valid_package_name(GetParam().input), GetParam().accepted); }

INSTANTIATE_TEST_SUITE_P(Table, PackageName, testing::ValuesIn(std::vector<CheckCase>{
    {"TwoSegments", "com.example", true},
    {"MixedCaseDigitsUnderscore", "Org.Example_2.App9", true},
    {"NoDot", "example", false},
    {"LeadingDot", ".com.example", false},
    {"TrailingDot", "com.example.", false},
    {"DoubledDot", "com..example", false},
    {"SegmentStartsWithDigit", "com.9example", false},
    {"SegmentStartsWithUnderscore", "com._example", false},
    {"Hyphen", "com.ex-ample", false},
    {"NonAscii", "com.exampl\u00e9", false},
    {"Empty", "", false},
    {"Bytes255", "a." + std::string(253, 'b'), true},
    {"Bytes256", "a." + std::string(254, 'b'), false},
}), case_name);

class InstallId : public testing::TestWithParam<CheckCase> {};

TEST_P(InstallId, Check) { EXPECT_EQ(is_valid_install_id(GetParam().input), GetParam().accepted); }

INSTANTIATE_TEST_SUITE_P(Table, InstallId, testing::ValuesIn(std::vector<CheckCase>{
    {"LowerHex32", "0123456789abcdef0123456789abcdef", true},
    {"UpperHex32", "0123456789ABCDEF0123456789ABCDEF", false},
    {"Hex31", "0123456789abcdef0123456789abcde", false},
    {"Hex33", "0123456789abcdef0123456789abcdef0", false},
    {"Surrounded", " 0123456789abcdef0123456789abcdef ", false},
    {"NotHex", "0123456789abcdef0123456789abcdeg", false},
}), case_name);

// --- cleaning -----------------------------------------------------------------------------

struct CleanCase {
    std::string name;
    std::optional<std::string> input;
    std::size_t n;
    std::optional<std::string> expected;
};

std::string clean_case_name(const testing::TestParamInfo<CleanCase>& info) { return info.param.name; }

class TruncateChars : public testing::TestWithParam<CleanCase> {};

TEST_P(TruncateChars, Cut) {
    std::string text = *GetParam().input;
    truncate_chars(text, GetParam().n);
    EXPECT_EQ(text, *GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, TruncateChars, testing::ValuesIn(std::vector<CleanCase>{
    {"TwoByteSecondChar", "a\u00e9cde", 2, "a\u00e9"},
    {"AtLimit", "ab", 2, "ab"},
    {"UnderLimit", "a", 2, "a"},
    {"OverLimitByOne", "abc", 2, "ab"},
    {"FourByteChars", "\U0001F600\U0001F601\U0001F602", 2, "\U0001F600\U0001F601"},
}), clean_case_name);

TEST(TruncateChars, KeepsBytesOfFirstCharacters) {
    std::string text = "a\u00e9cde";
    truncate_chars(text, 2);
    EXPECT_EQ(text.size(), 3u);
}

class CleanText : public testing::TestWithParam<CleanCase> {};

TEST_P(CleanText, Clean) { EXPECT_EQ(clean_text(GetParam().input, GetParam().n), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Table, CleanText, testing::ValuesIn(std::vector<CleanCase>{
    {"OnlySpaces", "   ", 3, std::nullopt},
    {"LettersBetweenSpaces", "  abc  ", 3, "abc"},
    {"CutLeavesSpace", "ab cd", 3, "ab "},
    {"Absent", std::nullopt, 3, std::nullopt},
    {"AtLimit", "abc", 3, "abc"},
    {"OverLimit", "abcd", 3, "abc"},
    {"UnicodeWhiteSpaceTrimmed", "\u3000ab\u2028", 3, "ab"},
}), clean_case_name);

class CleanDisplayText : public testing::TestWithParam<CleanCase> {};

TEST_P(CleanDisplayText, Clean) {
    EXPECT_EQ(clean_display_text(*GetParam().input, GetParam().n), *GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, CleanDisplayText, testing::ValuesIn(std::vector<CleanCase>{
    {"BidiMarksDropped", "\u202eabc\u202c", 4, "abc"},
    {"LeadingSpacesCount", "  abcdef", 4, "ab"},
    {"ControlsDropped", "a\tb\nc\u0085d", 4, "abcd"},
    {"AtLimit", "abcd", 4, "abcd"},
    {"OverLimit", "abcde", 4, "abcd"},
    {"IsolatesDropped", "\u2066a\u2069\u061cb\u200e", 4, "ab"},
    {"OnlyControls", "\x01\x02", 4, ""},
}), clean_case_name);

struct StripCase {
    std::string name;
    std::string input;
    std::optional<std::string> expected;
};

class StripControlChars : public testing::TestWithParam<StripCase> {};

TEST_P(StripControlChars, Clean) { EXPECT_EQ(strip_control_chars(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Table, StripControlChars, testing::ValuesIn(std::vector<StripCase>{
    {"Letters70Keep64", std::string(70, 'a'), std::string(64, 'a')},
    {"Letters64", std::string(64, 'a'), std::string(64, 'a')},
    {"Letters63", std::string(63, 'a'), std::string(63, 'a')},
    {"CutMovesBackBeforeSplitChar", std::string(63, 'a') + "\u00e9", std::string(63, 'a')},
    {"OnlyControlsAndSpaces", "\x01 \t\x7f ", std::nullopt},
    {"TabBetweenLetters", "a\tb", "ab"},
    {"BidiKept", "\u202ea", "\u202ea"},
    {"SpaceAtCutTrimmed", std::string(63, 'a') + " b", std::string(63, 'a')},
}), [](const testing::TestParamInfo<StripCase>& info) { return info.param.name; });

} // namespace
} // namespace vellumtide::protocol::messages
