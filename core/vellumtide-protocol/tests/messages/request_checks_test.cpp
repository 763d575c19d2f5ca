#include "vellumtide/protocol/messages/request_checks.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vellumtide::protocol {
namespace {

template <typename Case>
std::string case_name(const testing::TestParamInfo<Case>& info) { return info.param.name; }

// --- task notices ---------------------------------------------------------------------------

struct TaskCase {
    std::string name;
    std::function<void(TaskNotify&)> change;
    std::optional<TaskNotify> expected;
};

TaskNotify task(std::string id, std::string title, bool active = false, std::optional<std::int32_t> exit = std::nullopt) {
    return TaskNotify{std::move(id), std::move(title), active, 1500, exit};
}

class TaskSanitize : public testing::TestWithParam<TaskCase> {};

TEST_P(TaskSanitize, Result) {
    TaskNotify notice = task("build", "Build");
    GetParam().change(notice);
    EXPECT_EQ(TaskNotify::sanitize(notice), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, TaskSanitize, testing::ValuesIn(std::vector<TaskCase>{
    {"IdFiltered", [](TaskNotify& t) { t.id = "build#42 \u00e9"; }, task("build42", "Build")},
    {"IdKeepsPunctuation", [](TaskNotify& t) { t.id = "a-b.c_d:e"; }, task("a-b.c_d:e", "Build")},
    {"Id70Keeps64", [](TaskNotify& t) { t.id = std::string(70, 'x'); }, task(std::string(64, 'x'), "Build")},
    {"Id64", [](TaskNotify& t) { t.id = std::string(64, 'x'); }, task(std::string(64, 'x'), "Build")},
    {"Id63", [](TaskNotify& t) { t.id = std::string(63, 'x'); }, task(std::string(63, 'x'), "Build")},
    {"IdOnlySpacesAndSlashes", [](TaskNotify& t) { t.id = " / / "; }, std::nullopt},
    {"TitleSpacesThen130", [](TaskNotify& t) { t.title = "  " + std::string(130, 't'); },
     task("build", std::string(120, 't'))},
    {"Title120", [](TaskNotify& t) { t.title = std::string(120, 't'); }, task("build", std::string(120, 't'))},
    {"Title121", [](TaskNotify& t) { t.title = std::string(121, 't'); }, task("build", std::string(120, 't'))},
    {"TitleCutLeavesSpace", [](TaskNotify& t) { t.title = std::string(119, 't') + " x"; },
     task("build", std::string(119, 't') + " ")},
    {"TitleControlsAndSpaces", [](TaskNotify& t) { t.title = " \x01\t\x7f "; }, std::nullopt},
    {"TitleControlsRemoved", [](TaskNotify& t) { t.title = "a\nb"; }, task("build", "ab")},
    {"ActiveLosesExitCode", [](TaskNotify& t) { t.active = true; t.exit_code = 3; }, task("build", "Build", true)},
    {"InactiveKeepsExitCode", [](TaskNotify& t) { t.exit_code = 3; }, task("build", "Build", false, 3)},
}), case_name<TaskCase>);

// --- toggle values --------------------------------------------------------------------------

struct ToggleCase {
    std::string name;
    std::string toggle;
    PhoneToggleValue value;
    bool accepted;
};

class ToggleValue : public testing::TestWithParam<ToggleCase> {};

TEST_P(ToggleValue, Check) {
    EXPECT_EQ(messages::is_valid_toggle_value(GetParam().toggle, GetParam().value), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(Table, ToggleValue, testing::ValuesIn(std::vector<ToggleCase>{
    {"Volume99", "volume", std::uint8_t{99}, true},
    {"Volume100", "volume", std::uint8_t{100}, true},
    {"Volume101", "volume", std::uint8_t{101}, false},
    {"VolumeBool", "volume", true, false},
    {"Brightness0", "brightness", std::uint8_t{0}, true},
    {"BrightnessText", "brightness", std::string("50"), false},
    {"RingerVibrate", "ringer", std::string("vibrate"), true},
    {"RingerSilent", "ringer", std::string("silent"), true},
    {"RingerCapital", "ringer", std::string("Ring"), false},
    {"RingerNumber", "ringer", std::uint8_t{1}, false},
    {"WifiCapital", "Wifi", true, false},
    {"PcActiveFalse", "pc_active", false, true},
    {"HotspotTrue", "hotspot", true, true},
    {"FlashlightNumber", "flashlight", std::uint8_t{1}, false},
    {"UnknownName", "airplane", true, false},
}), case_name<ToggleCase>);

// --- PC audio state -------------------------------------------------------------------------

TEST(PcAudioState, ClampsVolumeAndKeepsFirst32Devices) {
    PcAudioState state;
    state.volume = 255;
    for (int i = 0; i < 40; ++i) {
        state.output_devices.push_back({"id" + std::to_string(i), "Speaker " + std::to_string(i), i == 0});
    }
    const PcAudioState clean = PcAudioState::sanitize(state);
    EXPECT_EQ(clean.volume, 100);
    ASSERT_EQ(clean.output_devices.size(), 32u);
    EXPECT_EQ(clean.output_devices.back().id, "id31");
}

TEST(PcAudioState, DroppedDevicesDoNotCount) {
    PcAudioState state;
    state.volume = 100;
    state.output_devices.push_back({" ", "Broken", false});
    for (int i = 0; i < 32; ++i) {
        state.output_devices.push_back({"id" + std::to_string(i), "Speaker", false});
    }
    const PcAudioState clean = PcAudioState::sanitize(state);
    EXPECT_EQ(clean.volume, 100);
    ASSERT_EQ(clean.output_devices.size(), 32u);
    EXPECT_EQ(clean.output_devices.front().id, "id0");
}

struct OutputCase {
    std::string name;
    PcAudioOutput input;
    std::optional<PcAudioOutput> expected;
};

class AudioOutput : public testing::TestWithParam<OutputCase> {};

TEST_P(AudioOutput, Sanitize) { EXPECT_EQ(PcAudioOutput::sanitize(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Table, AudioOutput, testing::ValuesIn(std::vector<OutputCase>{
    {"Clean", {" dev\t1 ", " Speakers\n", true}, PcAudioOutput{"dev1", "Speakers", true}},
    {"Id256", {std::string(256, 'i'), "n", false}, PcAudioOutput{std::string(256, 'i'), "n", false}},
    {"Id257", {std::string(257, 'i'), "n", false}, std::nullopt},
    {"IdEmpty", {"\x01", "n", false}, std::nullopt},
    {"NameBlank", {"i", " \t ", false}, std::nullopt},
    {"Name128", {"i", std::string(128, 'n'), false}, PcAudioOutput{"i", std::string(128, 'n'), false}},
    {"Name129", {"i", std::string(129, 'n'), false}, PcAudioOutput{"i", std::string(128, 'n'), false}},
    {"NameCutOnCharBoundary", {"i", std::string(127, 'n') + "\u00e9", false},
     PcAudioOutput{"i", std::string(127, 'n'), false}},
    {"NameCutThenTrimmed", {"i", std::string(127, 'n') + " x", false},
     PcAudioOutput{"i", std::string(127, 'n'), false}},
}), case_name<OutputCase>);

// --- storage write offers -------------------------------------------------------------------

struct UploadCase {
    std::string name;
    StorageWriteOffer offer;
    bool accepted;
};

class StorageUpload : public testing::TestWithParam<UploadCase> {};

TEST_P(StorageUpload, Check) { EXPECT_EQ(messages::is_valid_storage_upload(GetParam().offer), GetParam().accepted); }

INSTANTIATE_TEST_SUITE_P(Table, StorageUpload, testing::ValuesIn(std::vector<UploadCase>{
    {"Good", {"up-1", "Download/a.txt", 10, std::nullopt}, true},
    {"IdSpace", {"up 1", "Download/a.txt", 10, std::nullopt}, false},
    {"IdSlash", {"up/1", "Download/a.txt", 10, std::nullopt}, false},
    {"IdBackslash", {"up\\1", "Download/a.txt", 10, std::nullopt}, false},
    {"IdEmpty", {"", "Download/a.txt", 10, std::nullopt}, false},
    {"Id64", {std::string(64, 'u'), "Download/a.txt", 10, std::nullopt}, true},
    {"Id65", {std::string(65, 'u'), "Download/a.txt", 10, std::nullopt}, false},
    {"ModifiedNegative", {"up-1", "Download/a.txt", 10, -1}, false},
    {"ModifiedZero", {"up-1", "Download/a.txt", 10, 0}, true},
    {"BadPath", {"up-1", "/Download/a.txt", 10, std::nullopt}, false},
}), case_name<UploadCase>);

// --- dialling and SIMs ----------------------------------------------------------------------

struct DialCase {
    std::string name;
    DialRequest request;
    bool accepted;
};

class Dial : public testing::TestWithParam<DialCase> {};

TEST_P(Dial, Check) { EXPECT_EQ(messages::is_valid_dial_request(GetParam().request), GetParam().accepted); }

INSTANTIATE_TEST_SUITE_P(Table, Dial, testing::ValuesIn(std::vector<DialCase>{
    {"Plain", {"+44 20 7946 0000", std::nullopt}, true},
    {"Spaces", {"   ", std::nullopt}, false},
    {"Bytes255", {std::string(255, '1'), std::nullopt}, true},
    {"Bytes256", {std::string(256, '1'), std::nullopt}, true},
    {"Bytes257", {std::string(257, '1'), std::nullopt}, false},
    {"Tab", {"12\t34", std::nullopt}, false},
    {"Sim64", {"123", std::string(64, 's')}, true},
    {"Sim65", {"123", std::string(65, 's')}, false},
    {"SimEmpty", {"123", std::string()}, false},
    {"SimControl", {"123", std::string("s\n")}, false},
}), case_name<DialCase>);

SimList sims(int count, std::optional<std::string> default_sim = std::nullopt) {
    SimList list;
    for (int i = 0; i < count; ++i) {
        list.sims.push_back({"sim" + std::to_string(i), "SIM " + std::to_string(i)});
    }
    list.default_sim = std::move(default_sim);
    return list;
}

struct SimCase {
    std::string name;
    std::function<SimList()> make;
    bool accepted;
};

class Sims : public testing::TestWithParam<SimCase> {};

TEST_P(Sims, Check) { EXPECT_EQ(messages::is_valid_sim_list(GetParam().make()), GetParam().accepted); }

INSTANTIATE_TEST_SUITE_P(Table, Sims, testing::ValuesIn(std::vector<SimCase>{
    {"Sims7", [] { return sims(7); }, true},
    {"Sims8", [] { return sims(8); }, true},
    {"Sims9", [] { return sims(9); }, false},
    {"EmptyLabel", [] { auto l = sims(1); l.sims[0].label = ""; return l; }, true},
    {"Label256", [] { auto l = sims(1); l.sims[0].label = std::string(256, 'l'); return l; }, true},
    {"Label257", [] { auto l = sims(1); l.sims[0].label = std::string(257, 'l'); return l; }, false},
    {"LabelControl", [] { auto l = sims(1); l.sims[0].label = "a\x1b"; return l; }, false},
    {"Id65", [] { auto l = sims(1); l.sims[0].id = std::string(65, 'i'); return l; }, false},
    {"IdEmpty", [] { auto l = sims(1); l.sims[0].id = ""; return l; }, false},
    {"DefaultListed", [] { return sims(2, "sim1"); }, true},
    {"DefaultUnlisted", [] { return sims(2, "sim7"); }, false},
    {"EmptyWithoutDefault", [] { return sims(0); }, true},
    {"EmptyWithDefault", [] { return sims(0, "sim0"); }, false},
}), case_name<SimCase>);

// --- photos ---------------------------------------------------------------------------------

TEST(PhotoRequestIds, TakesIdThenIdsWithoutEmptiesAndRepeats) {
    EXPECT_EQ(messages::photo_request_ids({"a", {"b", "", "a", "c", "b"}}), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(messages::photo_request_ids({"", {}}).empty());
}

// --- update hints ---------------------------------------------------------------------------

struct HintCase {
    std::string name;
    UpdateHint hint;
    bool kept;
};

class Hint : public testing::TestWithParam<HintCase> {};

TEST_P(Hint, Sanitize) {
    auto result = messages::sanitize_update_hint(GetParam().hint);
    EXPECT_EQ(result.has_value(), GetParam().kept);
    if (result) {
        EXPECT_EQ(*result, GetParam().hint);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Hint, testing::ValuesIn(std::vector<HintCase>{
    {"StableWithBuild", {"stable", "1.2.3+build.5"}, true},
    {"Nightly", {"nightly", "0.9.0-nightly.20261216"}, true},
    {"Beta", {"beta", "1.0"}, false},
    {"VersionSpace", {"stable", "1.0 beta"}, false},
    {"VersionEmpty", {"stable", ""}, false},
    {"Version64", {"stable", std::string(64, '1')}, true},
    {"Version65", {"stable", std::string(65, '1')}, false},
}), case_name<HintCase>);

} // namespace
} // namespace vellumtide::protocol
