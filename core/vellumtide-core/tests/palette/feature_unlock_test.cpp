/*
 * Checks how each kind of feature unlock turns into a pair of texts, an action and its target. A
 * table of cases runs through action_and_target, one test per row, and a last test covers enum
 * values outside the known range.
 */
#include "palette/feature_unlock.hpp"

#include <gtest/gtest.h>

namespace vellumtide::core::palette {
namespace {

struct UnlockCase {
    const char* name;
    FeatureUnlock unlock;
    UnlockAction expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name on failure instead
// of the raw bytes of the struct.
void PrintTo(const UnlockCase& c, std::ostream* out) { *out << c.name; }

class FeatureUnlockText : public testing::TestWithParam<UnlockCase> {};

TEST_P(FeatureUnlockText, GivesActionAndTarget)
{
    EXPECT_EQ(action_and_target(GetParam().unlock), GetParam().expected);
}

// Each name becomes part of a test name, so it must be unique and hold only letters and digits.
// PermissionNine builds its value from the number 9, which ties that number to "microphone":
// inserting or reordering permissions before it makes the row fail.
const UnlockCase unlock_cases[] = {
    {"PowerBasic", RaisePower{UnlockPowerLevel::Basic}, {"raisePower", "basic"}},
    {"PowerAssist", RaisePower{UnlockPowerLevel::Assist}, {"raisePower", "assist"}},
    {"PowerElevated", RaisePower{UnlockPowerLevel::Elevated}, {"raisePower", "elevated"}},
    {"PermissionFirst", GrantPermission{Permission::NotificationAccess}, {"grantPermission", "notification_access"}},
    {"PermissionDnd", GrantPermission{Permission::DndAccess}, {"grantPermission", "dnd_access"}},
    {"PermissionWriteSettings", GrantPermission{Permission::WriteSettings}, {"grantPermission", "write_settings"}},
    {"PermissionStorage", GrantPermission{Permission::Storage}, {"grantPermission", "storage"}},
    {"PermissionNine", GrantPermission{static_cast<Permission>(9)}, {"grantPermission", "microphone"}},
    {"Addon", EnableAddon{"ocr"}, {"enableAddon", "ocr"}},
    {"PathLan", EnablePath{UnlockPath::Lan}, {"enablePath", "lan"}},
    {"PathUsb", EnablePath{UnlockPath::Usb}, {"enablePath", "usb"}},
    {"PathRelay", EnablePath{UnlockPath::Relay}, {"enablePath", "relay"}},
    {"Toggle", EnableToggle{"clipboard_sync"}, {"enableToggle", "clipboard_sync"}},
    {"UpdateDesktop", UpdateApp{UnlockApp::Desktop}, {"updateApp", "desktop"}},
    {"UpdatePhone", UpdateApp{UnlockApp::Phone}, {"updateApp", "phone"}},
};

INSTANTIATE_TEST_SUITE_P(Variants, FeatureUnlockText, testing::ValuesIn(unlock_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A permission of 10 is the first value past the table, one after the 9 tested above. An unknown
// value keeps its action and gets an empty target.
TEST(FeatureUnlock, PermissionOutsideTheTableHasNoText)
{
    EXPECT_EQ(permission_text(static_cast<Permission>(10)), "");
    EXPECT_EQ(permission_text(Permission::Sms), "sms");
    // The parentheses around UnlockAction are needed because the preprocessor would otherwise
    // split the macro argument at the comma inside the braces.
    EXPECT_EQ(action_and_target(GrantPermission{static_cast<Permission>(10)}), (UnlockAction{"grantPermission", ""}));
    EXPECT_EQ(action_and_target(EnablePath{static_cast<UnlockPath>(3)}), (UnlockAction{"enablePath", ""}));
}

} // namespace
} // namespace vellumtide::core::palette
