/*
 * Checks how shortcut texts become modifier bits and a key code: a table of cases, each run as its
 * own test, pairs a text with the hotkey it must give or with a refusal. A separate test hands
 * four texts to a Keys object and reads them back, which covers the stored wording rather than the
 * parsed form.
 */
#include "hotkeys/hotkey_text.hpp"

#include <gtest/gtest.h>

namespace vellumtide::desktop::hotkeys {
namespace {

struct Case {
    const char* name;
    const char* text;
    std::optional<Hotkey> expected;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class Parse : public testing::TestWithParam<Case> {};

TEST_P(Parse, ReadsTheSettingsText) {
    const auto got = parse(GetParam().text);
    // Ends the test on a mismatch, so a parsed result in the branch below guarantees that the
    // expected one can be dereferenced.
    ASSERT_EQ(got.has_value(), GetParam().expected.has_value()) << GetParam().text;
    if (got) {
        EXPECT_EQ(got->modifiers, GetParam().expected->modifiers);
        EXPECT_EQ(got->key, GetParam().expected->key);
    }
}

// No text in the table names mod_norepeat, yet each accepted one must carry it, so parse adds the
// bit itself.
constexpr std::uint32_t ctrl_alt = mod_control | mod_alt | mod_norepeat;

// The function keys are pinned at both ends: f012 reads as F12 and gives 0x7B, seven above the
// 0x74 of F5, while F0 and F13 are refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, Parse,
    testing::Values(Case{"default_palette", "Ctrl+Alt+Space", Hotkey{0x4003, 0x20}},
                    Case{"lower_case", "ctrl+alt+space", Hotkey{ctrl_alt, key_space}},
                    Case{"blanks_around_plus", "CTRL + ALT + SPACE", Hotkey{ctrl_alt, key_space}},
                    Case{"other_names_and_order", "Alt+Control+Spacebar", Hotkey{ctrl_alt, key_space}},
                    Case{"function_key_with_blanks", "  shift + f5 ", Hotkey{0x4004, 0x74}},
                    Case{"digit", "Ctrl+5", Hotkey{mod_control | mod_norepeat, 0x35}},
                    Case{"leading_zeros", "Ctrl+f012", Hotkey{mod_control | mod_norepeat, 0x7B}},
                    Case{"letter_upper_cased", "Win+Shift+s", Hotkey{mod_win | mod_shift | mod_norepeat, 'S'}},
                    Case{"repeated_modifier", "Ctrl+Ctrl+Meta+A", Hotkey{mod_control | mod_win | mod_norepeat, 'A'}},
                    Case{"no_modifier", "F5", std::nullopt},
                    Case{"f13", "Ctrl+F13", std::nullopt},
                    Case{"f0", "Ctrl+F0", std::nullopt},
                    Case{"unknown_key", "Ctrl+Esc", std::nullopt},
                    Case{"empty_token", "Ctrl++", std::nullopt},
                    Case{"trailing_plus", "Ctrl+A+", std::nullopt},
                    Case{"two_keys", "Ctrl+A+B", std::nullopt},
                    Case{"modifiers_only", "Ctrl+Alt", std::nullopt},
                    Case{"none", " None ", std::nullopt},
                    Case{"empty", "", std::nullopt}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(Configure, KeepsTheTextsTrimmed) {
    Keys keys;
    EXPECT_EQ(keys.configured(), Texts{}) << "nothing before the first texts";
    keys.configure(" Ctrl+Alt+C ", "Ctrl+Alt+D", "\tCtrl+Alt+Space", "None");
    // Only the outer blanks go, and None is kept as text although parse gives no hotkey for it.
    EXPECT_EQ(keys.configured(), (Texts{"Ctrl+Alt+C", "Ctrl+Alt+D", "Ctrl+Alt+Space", "None"}));
    EXPECT_EQ(keys.configured().of(Slot::Palette), "Ctrl+Alt+Space");
}

}  // namespace
}  // namespace vellumtide::desktop::hotkeys
