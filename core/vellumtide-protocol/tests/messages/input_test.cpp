#include "vellumtide/protocol/messages/input.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace vellumtide::protocol {
namespace {

template <typename Case>
std::string case_name(const testing::TestParamInfo<Case>& info) { return info.param.name; }

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

using R = RemoteInput;
using Mod = RemoteInput::Modifier;

struct RemoteCase {
    std::string name;
    RemoteInput input;
    bool admitted;
};

class RemoteCheck : public testing::TestWithParam<RemoteCase> {};

TEST_P(RemoteCheck, Admit) { EXPECT_EQ(GetParam().input.is_valid(), GetParam().admitted); }

R key(std::string k, std::vector<Mod> mods = {}) { return R{R::Key{std::move(k), std::move(mods)}}; }
R text(std::string t) { return R{R::Text{std::move(t)}}; }

std::string two_byte_chars(std::size_t count) {
    std::string s;
    for (std::size_t i = 0; i < count; ++i) s += "\u00e9";
    return s;
}

INSTANTIATE_TEST_SUITE_P(Table, RemoteCheck, testing::ValuesIn(std::vector<RemoteCase>{
    {"MoveAtLimit", R{R::Move{4000, -4000}}, true},
    {"MoveJustOver", R{R::Move{4000.5f, 0}}, false},
    {"MoveUnder", R{R::Move{3999.5f, 0}}, true},
    {"MoveNaN", R{R::Move{nan, 0}}, false},
    {"MoveInfinite", R{R::Move{0, inf}}, false},
    {"ScrollAtLimit", R{R::Scroll{0, 200}}, true},
    {"ScrollJustOver", R{R::Scroll{0, 200.5f}}, false},
    {"ScrollNaN", R{R::Scroll{nan, 0}}, false},
    {"Text256Bytes", text(std::string(256, 't')), true},
    {"Text255Bytes", text(std::string(255, 't')), true},
    {"Text257BytesFewerChars", text(std::string(1, 't') + two_byte_chars(128)), false},
    {"TextEmpty", text(""), false},
    {"TextLineFeed", text("a\nb"), false},
    {"TextTab", text("a\tb"), false},
    {"TextDelete", text("a\x7f"), false},
    {"TextNextLine", text("a\u0085"), false},
    {"TextAccent", text("caf\u00e9"), true},
    {"TextNoBreakSpace", text("a\u00a0b"), true},
    {"LetterWithCtrl", key("c", {Mod::Ctrl}), true},
    {"LetterNoMods", key("c"), false},
    {"DigitWithAlt", key("7", {Mod::Alt}), true},
    {"UpperLetterWithCtrl", key("C", {Mod::Ctrl}), false},
    {"CopyNoMods", key("copy"), true},
    {"PasteNoMods", key("paste"), true},
    {"TaskViewNoMods", key("task_view"), true},
    {"CopyWithCtrl", key("copy", {Mod::Ctrl}), false},
    {"F12WithShift", key("f12", {Mod::Shift}), true},
    {"F13", key("f13"), false},
    {"F1Upper", key("F1"), false},
    {"WinWithShift", key("win", {Mod::Shift}), true},
    {"TabRepeatedMod", key("tab", {Mod::Ctrl, Mod::Ctrl}), false},
    {"TabFourMods", key("tab", {Mod::Ctrl, Mod::Alt, Mod::Shift, Mod::Win}), true},
    {"TabFiveMods", key("tab", {Mod::Ctrl, Mod::Alt, Mod::Shift, Mod::Win, Mod::Ctrl}), false},
    {"EmptyKey", key("", {Mod::Ctrl}), false},
    {"OtherSingleChar", key("!", {Mod::Ctrl}), false},
    {"LaserOnCorner", R{R::Laser{true, 1, 0}}, true},
    {"LaserOnJustOutside", R{R::Laser{true, 1.0000001f, 0.5f}}, false},
    {"LaserOnNegative", R{R::Laser{true, -0.1f, 0.5f}}, false},
    {"LaserOffAnywhere", R{R::Laser{false, 5, -3}}, true},
    {"LaserOffNaN", R{R::Laser{false, nan, 0}}, false},
    {"LaserOnNaN", R{R::Laser{true, 0, nan}}, false},
    {"Button", R{R::Press{R::Button::Middle, R::ButtonAction::Click}}, true},
    {"Slide", R{R::Slide{R::SlideAction::Black}}, true},
}), case_name<RemoteCase>);

using M = MirrorInput;

struct MirrorCase {
    std::string name;
    MirrorInput input;
    bool admitted;
};

class MirrorCheck : public testing::TestWithParam<MirrorCase> {};

TEST_P(MirrorCheck, Admit) { EXPECT_EQ(GetParam().input.is_valid(), GetParam().admitted); }

M mkey(std::string k) { return M{M::Key{std::move(k)}}; }

INSTANTIATE_TEST_SUITE_P(Table, MirrorCheck, testing::ValuesIn(std::vector<MirrorCase>{
    {"TouchCorner", M{M::Touch{M::TouchAction::Down, 0, 1}}, true},
    {"TouchNegativeZero", M{M::Touch{M::TouchAction::Move, -0.0f, 0.5f}}, true},
    {"TouchOutside", M{M::Touch{M::TouchAction::Up, 1.01f, 0.5f}}, false},
    {"TouchNaN", M{M::Touch{M::TouchAction::Up, nan, 0.5f}}, false},
    {"ScrollAtLimit", M{M::Scroll{0.5f, 0.5f, 100, -100}}, true},
    {"ScrollJustOver", M{M::Scroll{0.5f, 0.5f, 100.5f, 0}}, false},
    {"ScrollOutside", M{M::Scroll{1.5f, 0.5f, 0, 0}}, false},
    {"KeyBack", mkey("back"), true},
    {"KeyRecents", mkey("recents"), true},
    {"KeyKeyboardOff", mkey("keyboard_off"), true},
    {"KeyNotifications", mkey("notifications"), true},
    {"KeyPaste", mkey("paste"), false},
    {"KeyEscape", mkey("escape"), false},
    {"KeyBackUpper", mkey("Back"), false},
    {"KeyPageUp", mkey("page_up"), false},
    {"Text4096", M{M::Text{std::string(4096, 't')}}, true},
    {"Text4097", M{M::Text{std::string(4097, 't')}}, false},
    {"TextEmpty", M{M::Text{""}}, false},
    {"TextLineFeed", M{M::Text{"a\nb"}}, true},
    {"Gamepad", M{M::Gamepad{0xFFFF, -32768, 32767, 0, 0, 255, 0}}, true},
}), case_name<MirrorCase>);

struct ToggleCase {
    std::string name;
    std::string ringer;
    std::uint8_t volume;
    std::uint8_t brightness;
    std::optional<std::pair<std::uint8_t, std::uint8_t>> expected;
};

class PhoneTogglesSanitize : public testing::TestWithParam<ToggleCase> {};

TEST_P(PhoneTogglesSanitize, Result) {
    PhoneToggles t;
    t.dnd = true;
    t.ringer = GetParam().ringer;
    t.volume = GetParam().volume;
    t.brightness = GetParam().brightness;
    auto result = PhoneToggles::sanitize(t);
    ASSERT_EQ(result.has_value(), GetParam().expected.has_value());
    if (result) {
        EXPECT_EQ(result->volume, GetParam().expected->first);
        EXPECT_EQ(result->brightness, GetParam().expected->second);
        EXPECT_TRUE(result->dnd);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PhoneTogglesSanitize, testing::ValuesIn(std::vector<ToggleCase>{
    {"Vibrate250", "vibrate", 250, 40, std::pair<std::uint8_t, std::uint8_t>{100, 40}},
    {"At100", "ring", 100, 100, std::pair<std::uint8_t, std::uint8_t>{100, 100}},
    {"At99", "silent", 99, 99, std::pair<std::uint8_t, std::uint8_t>{99, 99}},
    {"At101", "silent", 101, 101, std::pair<std::uint8_t, std::uint8_t>{100, 100}},
    {"RingerCapital", "Ring", 10, 10, std::nullopt},
    {"RingerEmpty", "", 10, 10, std::nullopt},
}), case_name<ToggleCase>);

} // namespace
} // namespace vellumtide::protocol
