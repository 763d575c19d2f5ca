/*
 * Pins the palette's scoring and ranking with exact numbers. The tests climb from one word on one
 * field, through subsequence matching and whole entries, to the ordered list and the rows that a
 * typed command such as "call Anna" adds. The layers build on each other: a subsequence score is
 * scaled into a field score, the best field score of each word joins the entry's weight and a
 * title bonus, and that sum orders the list. A constant changed in a lower layer therefore shifts
 * expected values further down.
 */
#include "palette/ranking.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace cp = vellumtide::desktop::command_palette;
using cp::PaletteEntry;

// Arguments run in the order the tests need them, not in the order of the entry's fields; icon,
// badge and shortcut keep their defaults.
PaletteEntry row(std::string id, std::string title, std::int64_t weight = 50, std::string keywords = {},
                 std::string subtitle = {}, std::string category = {}) {
    PaletteEntry e;
    e.id = std::move(id);
    e.title = std::move(title);
    e.subtitle = std::move(subtitle);
    e.category = std::move(category);
    e.keywords = std::move(keywords);
    e.weight = weight;
    return e;
}

// Reduces a result to its ids, so that a comparison checks which rows were kept and in what order.
std::vector<std::string> ids(const std::vector<PaletteEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.id);
    return out;
}

std::vector<std::string> titles(const std::vector<PaletteEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.title);
    return out;
}

// --- one word on one field -------------------------------------------------------------------------

struct FieldCase {
    std::string name;
    std::string field;
    std::string word;
    // What a match in this field is worth before bonuses and penalties; the whole-entry tests
    // below work out with 500 for the title.
    std::int64_t base;
    // Without a value the word does not match the field at all, which differs from a low score.
    std::optional<std::int64_t> expected;
};

class FieldScore : public testing::TestWithParam<FieldCase> {};

// The rules are tried in order and the first that fits gives the score, even if a later one would
// give more. In "a ringer ring" the prefix segment yields 300 - 8 + 110 = 402, although the equal
// segment after it would be worth 434.
TEST_P(FieldScore, FirstRuleThatAppliesDecides) {
    const FieldCase& c = GetParam();
    EXPECT_EQ(cp::field_score(c.field, c.word, c.base), c.expected);
}

// With base 300, an equal field adds 250 and a field starting with the word adds 180. An equal
// segment adds 150 and a segment prefix 110, less 8 for each segment before it, so the limit of 80
// is reached at segment 10. A plain substring adds 40 less 2 per byte of offset, down to 60 less.
// Failing all that, the subsequence score is scaled by base / 400: 97 becomes 121 for base 500.
INSTANTIATE_TEST_SUITE_P(
    Table, FieldScore,
    testing::ValuesIn(std::vector<FieldCase>{
        {"Equal", "ring", "ring", 300, 550},
        {"WholeFieldStartsWithWord", "ringer ring", "ring", 300, 480},
        {"SegmentEqualBeatsSubstring", "find my phone ring", "ring", 300, 300 - 24 + 150},
        {"EarlierPrefixSegmentBeatsLaterEqualOne", "a ringer ring", "ring", 300, 300 - 8 + 110},
        {"EmptySegmentsCount", "a--ring", "ring", 300, 300 - 16 + 150},
        {"SegmentPenaltyStopsAt80", "a a a a a a a a a a a ring", "ring", 300, 300 - 80 + 150},
        {"NonBreakingSpaceSeparates", "find\u00A0ring", "ring", 300, 300 - 8 + 150},
        {"AccentedLetterDoesNotSeparate", "caf\u00E9-bar", "bar", 240, 240 - 8 + 150},
        {"SubstringAtByteOffset", "bring", "ring", 300, 300 + 40 - 2},
        // The ï takes two bytes, so "ve" starts at byte 4.
        {"SubstringPositionCountsBytes", "na\u00EFve", "ve", 180, 180 + 40 - 8},
        {"SubstringPenaltyStopsAt60", std::string(40, 'x') + "ring", "ring", 300, 300 + 40 - 60},
        {"FuzzyScaledByBase", "wi-fi", "wf", 500, 500 * 97 / 400},
        {"NoMatch", "clipboard", "zzz", 500, std::nullopt},
    }),
    [](const testing::TestParamInfo<FieldCase>& info) { return info.param.name; });

// --- subsequence matching ---------------------------------------------------------------------------

struct FuzzyCase {
    std::string name;
    std::string field;
    std::string needle;
    std::optional<std::int64_t> expected;
};

// Covers the loosest match: the needle's characters appear in the field in order, with gaps
// allowed.
class FuzzyScore : public testing::TestWithParam<FuzzyCase> {};

TEST_P(FuzzyScore, ScoresSubsequences) {
    const FuzzyCase& c = GetParam();
    EXPECT_EQ(cp::fuzzy_score(c.field, c.needle), c.expected);
}

// A match at the start of a word earns 35, the first match 25 and a direct neighbour of the
// previous match 45, while skipped characters cost 4 apiece. The span bonus is 20 per needle
// character divided by the length covered, rounded down: 60 / 14 gives 4, so that case ends at 60
// - 12 - 32 + 4 = 20. Case is left as it is here, so folding has to happen before this function is
// called.
INSTANTIATE_TEST_SUITE_P(
    Table, FuzzyScore,
    testing::ValuesIn(std::vector<FuzzyCase>{
        // 35 + 25 for the w, 35 - 8 for the f after the hyphen, 20 * 2 / 4 for the span.
        {"WordStartsAndSkips", "wi-fi", "wf", 97},
        {"WhiteSpaceInNeedleSkipped", "wi-fi", "w f", 97},
        {"OnlyWhiteSpaceIsZero", "wi-fi", " \t ", 0},
        {"NeedleLongerThanField", "ab", "abc", std::nullopt},
        {"MissingCharacter", "wi-fi", "wz", std::nullopt},
        // 60 - 12 - 32 + 60 / 14: exactly 20 is no score.
        {"TwentyIsNoScore", "ayyybyyyyyyyyc", "abc", std::nullopt},
        // 25 - 12 + 40 / 5.
        {"TwentyOneIsAScore", "xayyyb", "ab", 21},
        // Positions are code points: é then b are neighbours (60 + 45 + 20).
        {"PositionsCountCodePoints", "\u00E9b", "\u00E9b", 125},
        {"NoCaseFolding", "WI-FI", "wf", std::nullopt},
    }),
    [](const testing::TestParamInfo<FuzzyCase>& info) { return info.param.name; });

// --- whole entries ----------------------------------------------------------------------------------

TEST(EntryScore, AddsWeightTitleBonusAndBestFieldPerWord) {
    const PaletteEntry e = row("a", "Send clipboard", 95, "send clipboard copy paste", "Send copied text", "Actions");
    // 95 + (850 - 20) for "clip" at byte 5 of the title + 602 for the title's second segment.
    EXPECT_EQ(cp::score(e, "Clip"), 1527);
    // Surrounding spaces are trimmed before the title comparison; otherwise the substring bonus of
    // 830 would be lost.
    EXPECT_EQ(cp::score(e, "  clip "), 1527);
}

struct TitleCase {
    std::string name;
    std::string query;
    std::int64_t score;
};

class TitleBonus : public testing::TestWithParam<TitleCase> {};

TEST_P(TitleBonus, WholeQueryAgainstTitle) {
    const TitleCase& c = GetParam();
    // Weight 0 and empty other fields leave just the title bonus and the word scores in the sum.
    EXPECT_EQ(cp::score(row("a", "Send clipboard now", 0), c.query), c.score);
}

// Word scores on the title "send clipboard now": send 680 (the field starts with it), clipboard 642 (segment 1),
// now 634 (segment 2).
INSTANTIATE_TEST_SUITE_P(Table, TitleBonus,
                         testing::ValuesIn(std::vector<TitleCase>{
                             {"Equal", "send clipboard now", 2000 + 680 + 642 + 634},
                             {"Prefix", "send", 1200 + 680},
                             {"Substring", "clipboard", 850 - 20 + 642},
                             {"SubstringPenaltyStops", "now", 850 - 60 + 634},
                             // s 60, c 35 - 16, l 45, p -4, span 8 (80 / 9): 128; the word scores 500 * 128 / 400.
                             {"Fuzzy", "sclp", 128 + 160},
                         }),
                         [](const testing::TestParamInfo<TitleCase>& info) { return info.param.name; });

TEST(EntryScore, EveryWordMustMatchSomeField) {
    const PaletteEntry e = row("a", "Send clipboard", 95, "copy paste", "Send copied text", "Actions");
    EXPECT_TRUE(cp::score(e, "clipboard paste").has_value());  // title and keywords
    // One word without a match rejects the whole entry, however well the others fit.
    EXPECT_FALSE(cp::score(e, "clipboard zzz").has_value());
}

// --- ranking ----------------------------------------------------------------------------------------

TEST(Rank, CaseOfAsciiLettersIgnoredOfOthersNot) {
    const std::vector<PaletteEntry> entries{row("clip", "Send clipboard", 95), row("cafe", "Caf\u00E9", 50)};
    EXPECT_EQ(cp::rank(entries, "CLIP"), cp::rank(entries, "clip"));
    EXPECT_EQ(ids(cp::rank(entries, "CLIP")), std::vector<std::string>{"clip"});
    EXPECT_EQ(ids(cp::rank(entries, "caf\u00E9")), std::vector<std::string>{"cafe"});
    // C, A and F are folded but the accented capital is not, so its bytes differ from those in the
    // title and no row is left.
    EXPECT_TRUE(cp::rank(entries, "CAF\u00C9").empty());
}

TEST(Rank, HigherScoreFirst) {
    const std::vector<PaletteEntry> entries{
        row("keyword", "Toggle flashlight", 61, "torch ring"),
        row("title", "Find my phone ring", 92),
        row("none", "Go to Home", 50),
    };
    // The title row scores 92 + (850 - 56) + (500 - 24 + 150) = 1512, as "ring" starts at byte 14
    // and is segment 3. The row that does not match is dropped, not ranked last.
    EXPECT_EQ(ids(cp::rank(entries, "ring")), (std::vector<std::string>{"title", "keyword"}));
}

TEST(Rank, EqualScoresOrderedByTitleBytes) {
    // Only the category matches, equally for all; upper-case letters sort before lower-case ones.
    const std::vector<PaletteEntry> entries{
        row("1", "Zoom", 50, {}, {}, "Tools"),
        row("2", "Apple", 50, {}, {}, "Tools"),
        row("3", "apple", 50, {}, {}, "Tools"),
        row("4", "Zoom", 50, {}, {}, "Tools"),
    };
    EXPECT_EQ(titles(cp::rank(entries, "tools")), (std::vector<std::string>{"Apple", "Zoom", "Zoom", "apple"}));
    // Equal score and title keep the catalogue's order.
    EXPECT_EQ(ids(cp::rank(entries, "tools")), (std::vector<std::string>{"2", "1", "4", "3"}));
}

// A blank query drops no row: weight decides first, then title bytes, so the three rows of weight
// 90 come as "Apple", "Zoom", "apple".
TEST(Rank, BlankQueryOrdersByWeightThenTitle) {
    const std::vector<PaletteEntry> entries{
        row("low", "Zebra", 40), row("z", "Zoom", 90), row("a", "apple", 90), row("A", "Apple", 90),
        row("phone", "Find my phone", 92),
    };
    const std::vector<std::string> expected{"phone", "A", "z", "a", "low"};
    EXPECT_EQ(ids(cp::rank(entries, "")), expected);
    // The ideographic space and the no-break space count as blank as well, not just ASCII white
    // space.
    EXPECT_EQ(ids(cp::rank(entries, " \t\u3000\u00A0")), expected);
}

TEST(Rank, AtMostTwentyFourHighest) {
    std::vector<PaletteEntry> entries;
    // Equal titles leave the weight, 40 to 69, as the sole difference between the rows.
    for (int i = 0; i < 30; ++i) entries.push_back(row("e" + std::to_string(i), "Go to page", 40 + i));
    for (const std::string_view query : {std::string_view{}, std::string_view{"page"}}) {
        const auto ranked = cp::rank(entries, query);
        ASSERT_EQ(ranked.size(), cp::max_results);
        EXPECT_EQ(ranked.front().id, "e29");
        // The 24 highest run from e29 down to e6. The cut has to come after sorting: the best rows
        // stand last in the input, so cutting first would lose them.
        EXPECT_EQ(ranked.back().id, "e6");
    }
}

TEST(Rank, LeavesEntriesAndOtherFieldsUntouched) {
    PaletteEntry e = row("a", "Send clipboard", 95);
    e.icon = "clipboard";
    e.badge = "Pixel";
    e.shortcut = "Ctrl+Alt+S";
    const std::vector<PaletteEntry> entries{e};
    // Compares whole entries, so a score written into the weight or a dropped badge would show.
    EXPECT_EQ(cp::rank(entries, "send"), entries);
}

// --- typed contact commands -------------------------------------------------------------------------

constexpr std::string_view phone = "p0000000000000000000000000000000000000000000000000001";

// A typed command takes its phone from the id of an action row, so the ring row is what makes
// these commands possible. Rows in `more` come after it and do not change which phone is found.
std::vector<PaletteEntry> with_phone(std::vector<PaletteEntry> more = {}) {
    std::vector<PaletteEntry> entries{row("nav:home", "Go to Home", 50),
                                      row("action:ring:" + std::string(phone), "Find my phone", 92,
                                          "find my phone ring locate")};
    entries.insert(entries.end(), more.begin(), more.end());
    return entries;
}

struct TypedCase {
    std::string name;
    std::string query;
    std::optional<std::string> id;  // of the first result when a row is added
    // Checked just when `id` is set.
    std::string title;
};

class TypedCommand : public testing::TestWithParam<TypedCase> {};

TEST_P(TypedCommand, AddsOneRowFirst) {
    const TypedCase& c = GetParam();
    const auto ranked = cp::rank(with_phone(), c.query);
    // Looks through the whole result for either kind of row, so a case that expects none also
    // fails when one was added further down.
    const auto added = std::find_if(ranked.begin(), ranked.end(), [](const PaletteEntry& e) {
        return e.id.starts_with("call_contact:") || e.id.starts_with("text_contact:");
    });
    if (!c.id) {
        EXPECT_EQ(added, ranked.end());
        return;
    }
    ASSERT_FALSE(ranked.empty());
    EXPECT_EQ(ranked.front().id, *c.id);
    EXPECT_EQ(ranked.front().title, c.title);
}

// A std::string, because the table joins it to literals with +, which a string_view does not
// offer.
const std::string p(phone);
// A call row's id ends in the typed argument; a text row's id carries it twice, parted by a tab.
// The verb is matched without regard to case, while the argument keeps its case and inner spaces
// and loses the outer ones: "  sms   Bob  " gives "Bob". "message" and "sms" both lead to a row
// titled "Text".
INSTANTIATE_TEST_SUITE_P(
    Table, TypedCommand,
    testing::ValuesIn(std::vector<TypedCase>{
        {"Call", "call Anna", "call_contact:" + p + ":Anna", "Call Anna"},
        {"DialKeepsTypedCase", "DIAL Anna Lee", "call_contact:" + p + ":Anna Lee", "Call Anna Lee"},
        {"Text", "Text Bob", "text_contact:" + p + ":Bob\tBob", "Text Bob"},
        {"Message", "message 0170 1234567", "text_contact:" + p + ":0170 1234567\t0170 1234567",
         "Text 0170 1234567"},
        {"SmsArgumentTrimmed", "  sms   Bob  ", "text_contact:" + p + ":Bob\tBob", "Text Bob"},
        {"VerbAloneAddsNothing", "call", std::nullopt, {}},
        {"VerbWithSpacesAddsNothing", "call   ", std::nullopt, {}},
        {"VerbMustEndInSpace", "callAnna", std::nullopt, {}},
    }),
    [](const testing::TestParamInfo<TypedCase>& info) { return info.param.name; });

TEST(TypedCommand, RowTextsAndTranslation) {
    // The translation receives the pattern with its placeholder, not the finished title, so that a
    // language can put the name first.
    const cp::Translate german = [](std::string_view text) {
        if (text == "Call %1") return std::string("%1 anrufen");
        return std::string(text);
    };
    const auto ranked = cp::rank(with_phone(), "call Anna", german);
    ASSERT_FALSE(ranked.empty());
    PaletteEntry expected;
    expected.id = "call_contact:" + p + ":Anna";
    expected.title = "Anna anrufen";
    expected.subtitle = "Place a phone call or open in dialer";
    expected.category = "Calls";
    expected.icon = "call";
    expected.badge = "Dial";
    // Compares the whole entry, so the fields not set above must have kept their defaults.
    EXPECT_EQ(ranked.front(), expected);

    const auto text = cp::rank(with_phone(), "text Bob");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.front().subtitle, "Start a new message conversation");
    EXPECT_EQ(text.front().category, "Messages");
    EXPECT_EQ(text.front().icon, "messages");
    EXPECT_EQ(text.front().badge, "New");
}

// The two other rows bracket the typed row's 1800. The log row reaches 50 + 343 + 680 + 626 =
// 1699: weight, subsequence bonus over the title, "call" at its start and "anna" as segment 3. The
// best row passes 1800 on 100 + 1200 + 680 alone. Its title ends in "!" so that it differs from
// the typed row's title, which would otherwise keep the typed row out.
TEST(TypedCommand, ScoresEighteenHundred) {
    const PaletteEntry log = row("log", "Call log of Anna", 50);
    const PaletteEntry best = row("best", "call anna!", 100);
    ASSERT_EQ(cp::score(log, "call Anna"), 1699);
    ASSERT_GT(cp::score(best, "call Anna"), 1800);
    EXPECT_EQ(ids(cp::rank(with_phone({log, best}), "call Anna")),
              (std::vector<std::string>{"best", "call_contact:" + p + ":Anna", "log"}));
}

// The titles "Call anna" and "Call Anna" differ in case alone and still count as the same, so the
// existing contact row stands in for the typed one.
TEST(TypedCommand, NotAddedWhenAKeptRowHasItsTitle) {
    const auto ranked = cp::rank(with_phone({row("call_contact:x:1", "Call anna", 58, "call dial anna")}), "call Anna");
    EXPECT_EQ(ids(ranked), std::vector<std::string>{"call_contact:x:1"});
}

// No row here is a phone action, so there is no phone to place the call with; the home row does
// not match the query either.
TEST(TypedCommand, NeedsAKnownPhone) {
    const std::vector<PaletteEntry> entries{row("nav:home", "Go to Home", 50)};
    EXPECT_TRUE(cp::rank(entries, "call Anna").empty());
}

// Catalogue order decides, not weight or kind of action: the id is taken from the clipboard row
// because it stands first. Neither row has to match the query for this.
TEST(TypedCommand, PhoneOfTheFirstPhoneAction) {
    const std::vector<PaletteEntry> entries{row("action:send_clipboard:first", "Send clipboard", 95),
                                            row("action:ring:second", "Find my phone", 92)};
    const auto ranked = cp::rank(entries, "dial 112");
    ASSERT_FALSE(ranked.empty());
    EXPECT_EQ(ranked.front().id, "call_contact:first:112");
}

TEST(TypedCommand, BlankQueryAddsNothing) {
    // The catalogue is shorter than the result limit, so an equal count means that nothing was cut
    // and nothing added.
    EXPECT_EQ(cp::rank(with_phone(), "   ").size(), with_phone().size());
}

}  // namespace
