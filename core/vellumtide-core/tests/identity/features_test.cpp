/*
 * Checks the rules that decide, for a pair of devices, which features are available, partial,
 * locked or unsupported. The tests start from a fully equipped phone and PC, take something away
 * and compare the states that evaluate_features returns for all rows of both feature tables. Those
 * states depend on device kind, system version, power level, capabilities, connection paths and
 * toggles, and a locked feature names one step that would help. The remaining tests cover the
 * helpers beneath: requirement lists, number parsing, table sizes, texts and toggle defaults.
 */
#include "vellumtide/core/identity/features.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

namespace vellumtide::core::identity {
namespace {

using protocol::DeviceKind;
using PL = protocol::PowerLevel;
using K = FeatureState::Kind;

/// A phone and a PC that declare every capability either table asks of them, with every toggle on and every path.
struct Pair {
    DeviceRecord pc;
    DeviceRecord phone;
    std::vector<PathKind> paths = {PathKind::Lan, PathKind::Usb, PathKind::Relay};
    FeatureToggles toggles;

    // The versions are chosen to pass each system check in the tables: build 22631 is above the
    // 22000 the webcam needs, and Android 14 is above the 11 that app windows need. The phone
    // starts at Elevated, so a test about power has to lower it.
    Pair() {
        pc.info.kind = DeviceKind::Desktop;
        pc.info.os = "windows";
        pc.info.os_ver = "10.0.22631";
        pc.power = PL::NotApplicable;
        phone.info.kind = DeviceKind::Phone;
        phone.info.os = "android";
        phone.info.os_ver = "14";
        phone.power = PL::Elevated;
        // Capabilities are collected from the tables themselves, so a new row needs no change
        // here. In the phone-with-computer table, on_second marks what the PC has to declare. In
        // the phone-with-phone table both sides are phones, so everything goes to the phone
        // record, and tests with two phones copy that record. The limited lists are included, so
        // that a test can drop the full form and still have the fallback.
        for (const auto* table : {&phone_with_computer_features(), &phone_with_phone_features()})
            for (const auto& spec : *table)
                for (const auto* list : {&spec.full, &spec.limited})
                    for (const auto& r : *list)
                        if (r.kind == Requirement::Kind::Capability)
                            (r.on_second && table == &phone_with_computer_features() ? pc : phone)
                                .capabilities.emplace(r.name);
        // Each toggle is set explicitly, because some, such as storage and remote_files, are off
        // by default and would lock their features.
        for (auto name : {"mic", "calls", "files", "media", "photos", "webcam", "toggles", "messages", "contacts",
                          "clipboard", "mirroring", "recordings", "pc_actions", "notifications", "storage",
                          "remote_files"})
            toggles[name] = true;
    }
};

FeatureState available() { return {K::Available, {}, std::nullopt}; }
// The second field of a state holds the reason here but the label in a partial state; it stays
// empty for available and locked.
FeatureState unsupported(std::string reason) { return {K::Unsupported, std::move(reason), std::nullopt}; }
FeatureState locked(UnlockAction action) { return {K::Locked, {}, std::move(action)}; }
FeatureState partial(std::string label, std::optional<UnlockAction> action) {
    return {K::Partial, std::move(label), std::move(action)};
}

TEST(Features, EveryFeatureOfAFullyEquippedPairIsAvailable) {
    Pair s;
    auto states = evaluate_features(s.pc, s.phone, s.paths, s.toggles);
    // Every row of both tables gets a state, 42 + 6 = 48, even when the devices do not fit the
    // table. Such rows report "deviceKinds" instead of being left out.
    ASSERT_EQ(states.size(), 48u);
    for (const auto& spec : phone_with_computer_features()) EXPECT_EQ(states.at(std::string(spec.name)), available()) << spec.name;
    for (const auto& spec : phone_with_phone_features())
        EXPECT_EQ(states.at(std::string(spec.name)), unsupported("deviceKinds")) << spec.name;
    // The phone evaluating the same pair sees the same phone-with-computer states.
    auto from_phone = evaluate_features(s.phone, s.pc, s.paths, s.toggles);
    // The arguments are swapped here, so the result must depend on what each device is and not on
    // which side asks.
    EXPECT_EQ(from_phone, states);
}

struct PairCase {
    std::string name;
    std::function<void(Pair&)> change;
    bool computer_table;  // whether the phone-with-computer rows are evaluated
    bool phone_table;     // whether the phone-with-phone rows are evaluated
};

class FeaturePairs : public testing::TestWithParam<PairCase> {};

// The comparison works in both directions: rows of a table that is not served must all carry
// "deviceKinds", and rows of a served table must not. Any other state is accepted for a served
// row, since these cases are only about choosing the table.
TEST_P(FeaturePairs, OnlyTheServedTableIsEvaluated) {
    Pair s;
    GetParam().change(s);
    auto states = evaluate_features(s.pc, s.phone, s.paths, s.toggles);
    ASSERT_EQ(states.size(), 48u);
    for (const auto& spec : phone_with_computer_features())
        EXPECT_EQ(states.at(std::string(spec.name)) == unsupported("deviceKinds"), !GetParam().computer_table) << spec.name;
    for (const auto& spec : phone_with_phone_features())
        EXPECT_EQ(states.at(std::string(spec.name)) == unsupported("deviceKinds"), !GetParam().phone_table) << spec.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FeaturePairs,
    testing::Values(
        PairCase{"PhoneAndPc", [](Pair&) {}, true, false},
        PairCase{"TwoPcs", [](Pair& s) { s.phone = s.pc; }, false, false},
        PairCase{"PcAndUnknownDevice",
                 [](Pair& s) {
                     // The system has to change along with the kind. An unknown kind on Android
                     // still counts as a phone, as the UnknownKindAndroidAndPc case shows.
                     s.phone.info.kind = DeviceKind::Unknown;
                     s.phone.info.os = "ios";
                 },
                 false, false},
        PairCase{"TwoAndroidPhones",
                 [](Pair& s) {
                     // Copying the phone over the PC turns the pair into two Android phones, so
                     // the computer table drops out and the phone table is served.
                     s.pc = s.phone;
                     s.pc.capabilities.emplace("notify.show");
                 },
                 false, true},
        PairCase{"UnknownKindAndroidAndPc", [](Pair& s) { s.phone.info.kind = DeviceKind::Unknown; }, true, false},
        PairCase{"AndroidTabletAndAndroidLaptop",
                 [](Pair& s) {
                     // A laptop running Android counts as a computer by its kind and as an Android
                     // device by its system, so this pair is the one that gets both tables.
                     s.phone.info.kind = DeviceKind::Tablet;
                     s.pc.info.kind = DeviceKind::Laptop;
                     s.pc.info.os = "android";
                 },
                 true, true}),
    [](const auto& info) { return info.param.name; });

struct StateCase {
    std::string name;
    std::string feature;
    std::function<void(Pair&)> change;
    FeatureState expected;
};

class FeatureStates : public testing::TestWithParam<StateCase> {};

// Each case changes its own new Pair, so the order of the cases does not matter. The lookup with
// at() throws for a feature name that is in neither table, so a misspelt name fails the test.
TEST_P(FeatureStates, FollowTheRequirementRules) {
    Pair s;
    GetParam().change(s);
    auto states = evaluate_features(s.pc, s.phone, s.paths, s.toggles);
    EXPECT_EQ(states.at(GetParam().feature), GetParam().expected);
}

// Removing a name that is not declared has no effect, so a misspelt capability leaves the pair
// fully equipped and the case would then see the unchanged state.
void drop(DeviceRecord& device, std::string_view capability) { device.capabilities.erase(std::string(capability)); }

INSTANTIATE_TEST_SUITE_P(
    Cases, FeatureStates,
    testing::Values(
        StateCase{"InputNotDeclaredAtAssist", "mirroring.control",
                  [](Pair& s) {
                      // The phone already has the level that input needs, so a higher one would
                      // not bring the capability, and the feature is unsupported rather than
                      // locked.
                      drop(s.phone, "mirror.input");
                      s.phone.power = PL::Assist;
                  },
                  unsupported("notOnThisDevice")},
        StateCase{"InputNotDeclaredAtElevated", "mirroring.control", [](Pair& s) { drop(s.phone, "mirror.input"); },
                  unsupported("notOnThisDevice")},
        StateCase{"InputNotDeclaredAtBasic", "mirroring.control",
                  [](Pair& s) {
                      // With the same capability missing, Basic gives a different answer: the low
                      // level may be why it is not declared, so the step offered is raising the
                      // power to Assist.
                      drop(s.phone, "mirror.input");
                      s.phone.power = PL::Basic;
                  },
                  locked(UnlockAction::raise_power(PL::Assist))},
        StateCase{"UnknownPowerRanksAsBasic", "toggles.wifi",
                  [](Pair& s) {
                      // An unknown power level is treated like Basic, so the missing capability is
                      // put down to the level and Elevated is offered.
                      drop(s.phone, "toggles.wifi");
                      s.phone.power = PL::Unknown;
                  },
                  locked(UnlockAction::raise_power(PL::Elevated))},
        StateCase{"NoFlashlightAtBasic", "toggles.flashlight",
                  [](Pair& s) {
                      // Unlike input, the flashlight does not depend on the power level, so at
                      // Basic its absence still means that this device has none.
                      drop(s.phone, "toggles.flashlight");
                      s.phone.power = PL::Basic;
                  },
                  unsupported("notOnThisDevice")},
        StateCase{"OldWindowsBuild", "camera.webcam", [](Pair& s) { s.pc.info.os_ver = "10.0.19045"; },
                  unsupported("windows:22000")},
        StateCase{"WindowsBuildJustNewEnough", "camera.webcam", [](Pair& s) { s.pc.info.os_ver = "10.0.22000.1"; },
                  available()},
        StateCase{"WindowsVersionWithoutBuild", "camera.webcam", [](Pair& s) { s.pc.info.os_ver = "10.0"; },
                  available()},
        StateCase{"OldBuildNumberOnLinuxIgnored", "camera.webcam",
                  [](Pair& s) {
                      // 19045 would fail the Windows build check, so this case shows that the
                      // check is skipped on other systems.
                      s.pc.info.os = "linux";
                      s.pc.info.os_ver = "6.1.19045";
                  },
                  available()},
        StateCase{"OldAndroidOutranksUnlockSteps", "mirroring.app_windows",
                  [](Pair& s) {
                      // Three things are wrong at once: the version, the power level and a
                      // capability. The last two could be unlocked, but no step helps against
                      // Android 10 where 11 is needed, so the unsupported reason wins.
                      s.phone.info.os_ver = "10";
                      s.phone.power = PL::Basic;
                      drop(s.phone, "mirror.virtual_display");
                  },
                  unsupported("android:11")},
        StateCase{"AndroidVersionWithoutDigits", "mirroring.app_windows", [](Pair& s) { s.phone.info.os_ver = "R"; },
                  available()},
        StateCase{"AppWindowsNeedsElevated", "mirroring.app_windows", [](Pair& s) { s.phone.power = PL::Assist; },
                  locked(UnlockAction::raise_power(PL::Elevated))},
        StateCase{"RingerWithoutDndIsSilentOnly", "toggles.ringer", [](Pair& s) { drop(s.phone, "toggles.dnd"); },
                  partial("toggles.limit.silent", UnlockAction::grant_permission(Permission::DndAccess))},
        StateCase{"ManualClipboardAtBasic", "clipboard.auto_phone_to_pc",
                  [](Pair& s) {
                      // The full form fails but the limited one still holds, so the feature is
                      // partial, and the step attached to it is the one that would bring the full
                      // form.
                      drop(s.phone, "clip.read.auto");
                      s.phone.power = PL::Basic;
                  },
                  partial("clipboard.limit.manual", UnlockAction::raise_power(PL::Elevated))},
        StateCase{"PartialWithoutStepWhenFullIsImpossible", "mirroring.audio",
                  [](Pair& s) { drop(s.phone, "mirror.audio"); },
                  partial("mirroring.limit.audio_some_apps", std::nullopt)},
        StateCase{"LimitedFormMissingToo", "mirroring.audio",
                  [](Pair& s) {
                      // When the limited form fails as well, the feature is locked instead of
                      // partial. The case before keeps the limited form at Elevated and has no
                      // step to offer, because a higher level does not exist.
                      s.phone.power = PL::Basic;
                      drop(s.phone, "mirror.audio");
                      drop(s.phone, "mirror.audio.playback");
                  },
                  locked(UnlockAction::raise_power(PL::Elevated))},
        StateCase{"EarliestPermissionWins", "messages.sms",
                  [](Pair& s) {
                      // Both the permission and the toggle are missing, but a state has room for
                      // only one step. Here it is the permission.
                      drop(s.phone, "sms.read");
                      s.toggles["messages"] = false;
                  },
                  locked(UnlockAction::grant_permission(Permission::Sms))},
        StateCase{"ToggleBeatsAppUpdate", "camera.webcam",
                  [](Pair& s) {
                      // Steps are ranked by effort: flipping a toggle comes before updating the
                      // app, although both are needed here.
                      drop(s.pc, "camera.virtual");
                      s.toggles["webcam"] = false;
                  },
                  locked(UnlockAction::enable_toggle("webcam"))},
        StateCase{"CheaperAddonBeatsEarlierUpdate", "camera.webcam",
                  [](Pair& s) {
                      // Without the addon and the virtual camera, two steps are possible. Enabling
                      // the addon costs less than an update, so it is the one reported; the next
                      // case drops only the camera and gets the update.
                      drop(s.pc, "camera.virtual");
                      drop(s.pc, "addon.vcam");
                  },
                  locked(UnlockAction::enable_addon("vcam"))},
        StateCase{"DesktopUpdate", "camera.webcam", [](Pair& s) { drop(s.pc, "camera.virtual"); },
                  locked(UnlockAction::update_app(true))},
        StateCase{"EarliestOfEqualCostStays", "files.send",
                  [](Pair& s) {
                      // Both apps need an update, which costs the same on either side, so the
                      // first one found is kept. The flag is false for the phone's app and true
                      // for the desktop's.
                      drop(s.phone, "files.transfer");
                      drop(s.pc, "files.transfer");
                  },
                  locked(UnlockAction::update_app(false))},
        StateCase{"AssistBeatsLaterUpdate", "mirroring.control",
                  [](Pair& s) {
                      // The PC needs an update as well, but raising the phone's power costs less
                      // and is reported first.
                      s.phone.power = PL::Basic;
                      drop(s.phone, "mirror.input");
                      drop(s.pc, "mirror.view");
                  },
                  locked(UnlockAction::raise_power(PL::Assist))},
        StateCase{"NoRelayPath", "remote.pc_files", [](Pair& s) { s.paths = {PathKind::Lan}; },
                  locked(UnlockAction::enable_path(PathKind::Relay))},
        StateCase{"StorageToggleDefaultsOff", "files.storage", [](Pair& s) { s.toggles.erase("storage"); },
                  locked(UnlockAction::enable_toggle("storage"))},
        StateCase{"NotificationsToggleDefaultsOn", "notifications.mirror",
                  [](Pair& s) { s.toggles.clear(); }, available()},
        StateCase{"StoredOffBeatsDefaultOn", "calls.log", [](Pair& s) { s.toggles["calls"] = false; },
                  locked(UnlockAction::enable_toggle("calls"))},
        StateCase{"PeerPhoneWithoutNotificationAccess", "pair.notifications",
                  [](Pair& s) {
                      // The copy has to come before the drop, or both phones would lack the
                      // capability. After it, s.pc is this phone and s.phone the peer, whose
                      // notifications are the ones to be mirrored, so the missing access is on the
                      // peer.
                      s.pc = s.phone;
                      drop(s.phone, "notify.mirror");
                  },
                  locked(UnlockAction::grant_permission(Permission::NotificationAccess))},
        StateCase{"ThisPhoneNeedsAnUpdate", "pair.notifications",
                  [](Pair& s) {
                      // Here the side that shows the notifications lacks its capability. The flag
                      // is false even though the record is the pc member, because after the copy
                      // it describes a phone.
                      s.pc = s.phone;
                      drop(s.pc, "notify.show");
                  },
                  locked(UnlockAction::update_app(false))}),
    [](const auto& info) { return info.param.name; });

TEST(FeatureRequirements, UnsupportedReasonIsTheFirstOneMet) {
    Pair s;
    s.phone.info.os_ver = "9";
    s.pc.info.os_ver = "10.0.100";
    // Both requirements fail, with build 100 against 22000 and Android 9 against 11, so the
    // outcome depends only on the order of the list. Swapping the two entries would change the
    // reason to the Android one.
    const std::vector<Requirement> list = {
        Requirement{.kind = Requirement::Kind::WindowsBuild, .number = 22000},
        Requirement{.kind = Requirement::Kind::AndroidVersion, .number = 11},
    };
    // The pair takes the phone first and the PC second, matching the on_second flag of the
    // phone-with-computer table.
    auto outcome = evaluate_requirements(list, FeaturePair{s.phone, s.pc, s.paths, s.toggles});
    EXPECT_EQ(outcome, (RequirementsOutcome{false, "windows:22000", std::nullopt}));
}

struct NumberCase {
    std::string name;
    std::string text;
    std::optional<std::uint32_t> expected;
};

class LeadingNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(LeadingNumber, ReadsTheDigitPrefix) { EXPECT_EQ(leading_number(GetParam().text), GetParam().expected); }

// Only digits at the very start count, so "+11" gives nothing while "22631beta" gives 22631.
// 4294967295 is the largest 32-bit value; one more gives no number instead of wrapping to 0. The
// limit is on the value and not on the number of digits, so a long run of zeros before a 1 still
// reads as 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, LeadingNumber,
    testing::Values(NumberCase{"Empty", "", std::nullopt}, NumberCase{"Letters", "R", std::nullopt},
                    NumberCase{"SignNotADigit", "+11", std::nullopt}, NumberCase{"Plain", "14", 14u},
                    NumberCase{"Dotted", "13.1.2", 13u}, NumberCase{"Suffix", "22631beta", 22631u},
                    NumberCase{"LeadingZeros", "007", 7u}, NumberCase{"Largest", "4294967295", 4294967295u},
                    NumberCase{"Overflow", "4294967296", std::nullopt},
                    NumberCase{"LongZeros", "0000000000000000000001", 1u}),
    [](const auto& info) { return info.param.name; });

// These sizes add up to the 48 states expected by the tests above, so adding a feature means
// changing both numbers.
TEST(FeatureTables, HaveTheFixedSizesAndUniqueNames) {
    EXPECT_EQ(phone_with_computer_features().size(), 42u);
    EXPECT_EQ(phone_with_phone_features().size(), 6u);
    std::set<std::string_view> names;
    // Names have to be unique across both tables, not just within one, because evaluate_features
    // returns a single map keyed by name and a repeated name would share one entry.
    for (const auto* table : {&phone_with_computer_features(), &phone_with_phone_features()})
        for (const auto& spec : *table) EXPECT_TRUE(names.insert(spec.name).second) << spec.name;
}

TEST(UnlockTexts, ValuesOutsideTheTablesHaveNoTextAndDoNotThrow) {
    EXPECT_EQ(to_string(Permission::Microphone), "microphone");
    // An enum can hold a number that has no named value, so the text lookup has to handle these
    // casts and return an empty text instead of reading past its table.
    EXPECT_EQ(to_string(static_cast<Permission>(10)), "");
    EXPECT_EQ(to_string(static_cast<Permission>(255)), "");
    EXPECT_EQ(to_string(PathKind::Relay), "relay");
    EXPECT_EQ(to_string(static_cast<PathKind>(3)), "");
    EXPECT_EQ(UnlockAction::grant_permission(static_cast<Permission>(10)).target, "");
    // Only the three levels a feature asks for have their own text; any other is shown as basic.
    EXPECT_EQ(UnlockAction::raise_power(PL::Unknown).target, "basic");
    EXPECT_EQ(UnlockAction::raise_power(PL::NotApplicable).target, "basic");
}

TEST(FeatureToggleDefaults, KnownSwitchesOnly) {
    // The result has three outcomes: on, off and not a known switch. An empty result for
    // "reconnect" is therefore different from the false of remote_files, and names match by exact
    // case, so "Mic" is unknown.
    EXPECT_EQ(toggle_default("notifications"), true);
    EXPECT_EQ(toggle_default("remote_files"), false);
    EXPECT_EQ(toggle_default("reconnect"), std::nullopt);
    EXPECT_EQ(toggle_default("Mic"), std::nullopt);
}

}  // namespace
}  // namespace vellumtide::core::identity
