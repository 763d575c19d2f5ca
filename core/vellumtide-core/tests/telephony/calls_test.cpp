/*
 * Checks how words from a phone become call actions, in which call states an action is allowed,
 * and how long a stored call report counts as the current call. The parsing rules are a table run
 * through one parameterised test, so a new word needs just a new row. Points in time are passed in
 * as values, so the 90-second limit is tested without sleeping.
 */
#include "vellumtide/core/telephony/calls.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vellumtide::core::telephony {
namespace {

using namespace std::chrono_literals;

// One row of the parsing table. The name becomes part of the test's name, so it has to be unique
// and made of letters, digits or underscores.
struct ParseCase {
    std::string name;
    std::string action;
    std::optional<std::string> digit;
    /// None: not an action.
    std::optional<CallAction::Kind> kind;
    // The expected on() and digit() values, compared only for rows that name a kind; the defaults
    // fit actions without a switch or a key.
    bool on = false;
    char key = 0;
};

class ParsingActions : public testing::TestWithParam<ParseCase> {};

TEST_P(ParsingActions, TakesExactWordsAndOneKeypadKey) {
    const auto& c = GetParam();
    const auto parsed = CallAction::parse(c.action, c.digit);
    // Has to be an ASSERT: after a mismatch the code below would read a result that is not there.
    ASSERT_EQ(parsed.has_value(), c.kind.has_value());
    if (!c.kind) {
        return;
    }
    EXPECT_EQ(parsed->kind(), *c.kind);
    EXPECT_EQ(parsed->on(), c.on);
    EXPECT_EQ(parsed->digit(), c.key);
    // The name gives back the word it was parsed from.
    EXPECT_EQ(parsed->name(), c.action);
}

using K = CallAction::Kind;
// Opposite words share a kind and differ in the flag: "speaker" is Speaker with true, "earpiece"
// is Speaker with false.
const ParseCase parse_cases[] = {
    {"Answer", "answer", std::nullopt, K::Answer},
    {"Decline", "decline", std::nullopt, K::Decline},
    {"Silence", "silence", std::nullopt, K::Silence},
    {"Mute", "mute", std::nullopt, K::Mute, true},
    {"Unmute", "unmute", std::nullopt, K::Mute, false},
    {"Speaker", "speaker", std::nullopt, K::Speaker, true},
    {"Earpiece", "earpiece", std::nullopt, K::Speaker, false},
    {"Hold", "hold", std::nullopt, K::Hold, true},
    {"Unhold", "unhold", std::nullopt, K::Hold, false},
    {"VolumeUp", "volume_up", std::nullopt, K::Volume, true},
    {"VolumeDown", "volume_down", std::nullopt, K::Volume, false},
    {"DtmfDigit", "dtmf", "7", K::Dtmf, false, '7'},
    {"DtmfStar", "dtmf", "*", K::Dtmf, false, '*'},
    {"DtmfHash", "dtmf", "#", K::Dtmf, false, '#'},
    {"CapitalLetter", "Mute", std::nullopt, std::nullopt},
    {"TrailingBlank", "mute ", std::nullopt, std::nullopt},
    {"Empty", "", std::nullopt, std::nullopt},
    {"Unknown", "transfer", std::nullopt, std::nullopt},
    {"DtmfWithoutDigit", "dtmf", std::nullopt, std::nullopt},
    {"DtmfEmptyDigit", "dtmf", "", std::nullopt},
    // Exactly one key: a longer text is refused, not cut to its first character.
    {"DtmfTwoDigits", "dtmf", "12", std::nullopt},
    {"DtmfLetter", "dtmf", "A", std::nullopt},
    {"DtmfPlus", "dtmf", "+", std::nullopt},
    {"DtmfComma", "dtmf", ",", std::nullopt},
    {"DtmfNonAscii", "dtmf", "\xd9\xa3", std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(Cases, ParsingActions, testing::ValuesIn(parse_cases),
                         [](const auto& info) { return info.param.name; });

TEST(CallActionStates, DeclineAlwaysAnswerWhileRingingOthersWhileActive) {
    // "dtmf" parses only together with a key, so it gets "5" here, while the other words go
    // without one. The result is dereferenced unchecked, so pass only valid words.
    const auto action = [](std::string_view word) {
        return *CallAction::parse(word, word == "dtmf" ? std::optional<std::string>("5") : std::nullopt);
    };
    // Declining is accepted even for a call that has already ended.
    for (const auto* state : {"ringing", "active", "ended"}) {
        EXPECT_TRUE(action("decline").allowed_in(state)) << state;
    }
    EXPECT_TRUE(action("answer").allowed_in("ringing"));
    EXPECT_TRUE(action("silence").allowed_in("ringing"));
    EXPECT_FALSE(action("answer").allowed_in("active"));
    EXPECT_FALSE(action("hold").allowed_in("ringing"));
    for (const auto* word : {"mute", "unmute", "speaker", "earpiece", "hold", "unhold", "dtmf", "volume_up"}) {
        EXPECT_TRUE(action(word).allowed_in("active")) << word;
        EXPECT_FALSE(action(word).allowed_in("ended")) << word;
    }
}

TEST(CurrentCallRecord, ARingingCallOlderThan90SecondsIsOverAndAnEndedReportClears) {
    CurrentCall call;
    // A fixed point instead of now(), so the outcome does not depend on when the test runs.
    const auto t0 = std::chrono::steady_clock::time_point{} + 1000s;
    EXPECT_FALSE(call.current(t0).has_value());
    CallReport ringing;
    ringing.id = "c1";
    ringing.state = "ringing";
    call.set(ringing, t0);
    // The limit is inclusive: a ringing call is still current at exactly 90 seconds and gone at
    // 91.
    EXPECT_EQ(call.current(t0 + 90s), ringing);
    EXPECT_FALSE(call.current(t0 + 91s).has_value());

    CallReport active = ringing;
    active.state = "active";
    call.set(active, t0);
    // The age limit concerns ringing calls only; an active one is still current an hour later.
    EXPECT_EQ(call.current(t0 + 3600s), active);
    active.state = "ended";
    call.set(active, t0);
    // Asked at the very time of the report, so it is the "ended" state that clears the call and
    // not its age.
    EXPECT_FALSE(call.current(t0).has_value());
}

}  // namespace
}  // namespace vellumtide::core::telephony
