#include "base/settings.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

namespace vellumtide::desktop::settings {
namespace {

namespace fs = std::filesystem;

using Kind = SettingsError::Kind;

std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct ReadCase {
    std::string name;
    std::string text;
    std::function<void(const Settings&)> check;  // none: the read must fail
};

std::ostream& operator<<(std::ostream& out, const ReadCase& c) { return out << c.name; }

const ReadCase read_cases[] = {
    {"EmptyObjectIsTheDefaults", "{}", [](const Settings& s) { EXPECT_EQ(s, Settings{}); }},
    {"BlurryInCapitalsBetweenSpacesIsGlass", R"({"theme":"  BLURRY "})",
     [](const Settings& s) { EXPECT_EQ(s.theme, ThemeChoice::Glass); }},
    {"InkstoneInCapitals", R"({"theme":"INKSTONE"})", [](const Settings& s) { EXPECT_EQ(s.theme, ThemeChoice::Inkstone); }},
    {"ThemeNumberIsBloom", R"({"theme":3})", [](const Settings& s) { EXPECT_EQ(s.theme, ThemeChoice::Bloom); }},
    {"ThemeNullIsBloom", R"({"theme":null})", [](const Settings& s) { EXPECT_EQ(s.theme, ThemeChoice::Bloom); }},
    {"ThemeUnknownWordIsBloom", R"({"theme":"neon"})", [](const Settings& s) { EXPECT_EQ(s.theme, ThemeChoice::Bloom); }},
    {"ThemeArrayFails", R"({"theme":["hive"]})", nullptr},
    {"ColorModeDarkWithCapital", "{\"colorMode\":\"\\u2003Dark \"}",
     [](const Settings& s) { EXPECT_EQ(s.color_mode, ColorMode::Dark); }},
    {"ColorModeOtherWordIsSystem", R"({"color_mode":"dim"})",
     [](const Settings& s) { EXPECT_EQ(s.color_mode, ColorMode::System); }},
    {"RecordingsFormatFlacInCapitals", R"({"recordingsFormat":"FLAC"})",
     [](const Settings& s) { EXPECT_EQ(s.recordings_format, RecordingFormat::Flac); }},
    {"RecordingsFormatNumberIsM4a", R"({"recordings_format":1})",
     [](const Settings& s) { EXPECT_EQ(s.recordings_format, RecordingFormat::M4a); }},
    {"ThresholdTwentyReads", R"({"batteryFullThreshold":20})",
     [](const Settings& s) { EXPECT_EQ(s.battery_full_threshold, 20); }},
    {"Threshold256Fails", R"({"batteryFullThreshold":256})", nullptr},
    {"ThresholdNegativeFails", R"({"batteryFullThreshold":-1})", nullptr},
    {"ThresholdFractionFails", R"({"batteryFullThreshold":80.5})", nullptr},
    {"ThresholdQuotedFails", R"({"batteryFullThreshold":"80"})", nullptr},
    {"PortAtItsLargest", R"({"localApiPort":65535})", [](const Settings& s) { EXPECT_EQ(s.local_api_port, 65535); }},
    {"PortOutOfRangeFails", R"({"localApiPort":65536})", nullptr},
    {"HeightAtItsLargest", R"({"webcamHeight":4294967295})",
     [](const Settings& s) { EXPECT_EQ(s.webcam_height, 4294967295u); }},
    {"HeightWithFractionFails", R"({"webcamHeight":720.0})", nullptr},
    {"HeightWithExponentFails", R"({"webcamHeight":7.2e2})", nullptr},
    {"BoolAsNumberFails", R"({"amoled":1})", nullptr},
    {"BoolAsTextFails", R"({"amoled":"true"})", nullptr},
    {"LanguageNullFails", R"({"language":null})", nullptr},
    {"OptionalsNullAreAbsent",
     R"({"webcamPhone":null,"phoneMicOutput":null,"obsPassword":null,"windowScreen":null,"windowX":null,"windowY":null,"startWithWindows":null,"recordingsFolder":null})",
     [](const Settings& s) { EXPECT_EQ(s, Settings{}); }},
    {"WindowXAtItsSmallest", R"({"windowX":-2147483648,"windowY":2147483647})",
     [](const Settings& s) {
         EXPECT_EQ(s.window_x, -2147483648);
         EXPECT_EQ(s.window_y, 2147483647);
     }},
    {"WindowXOutOfRangeFails", R"({"windowX":-2147483649})", nullptr},
    {"AliasSetsTheField", R"({"clipboard_auto_copy_received_files":false,"accent":"phone","clipboard_sync":false})",
     [](const Settings& s) {
         EXPECT_FALSE(s.clipboard_auto_copy_received_files);
         EXPECT_EQ(s.seed, "phone");
         EXPECT_FALSE(s.auto_clipboard);
     }},
    {"KeyAndAliasTogetherFail", R"({"forwardPcNotificationsToPhone":true,"forward_pc_notifications_to_phone":true})",
     nullptr},
    {"TwoAliasesTogetherFail", R"({"auto_clipboard":true,"clipboard_sync":true})", nullptr},
    {"KeyTwiceFailsEvenWhenEqual", R"({"seed":"phone","seed":"phone"})", nullptr},
    {"KeyTwiceFailsWithOtherMembersAndObjectsBetween",
     R"({"seed":"phone","x":1,"y":[{"seed":1}],"z":{"seed":2},"seed":"other"})", nullptr},
    {"OneNameInSiblingObjectsIsNoRepeat", R"({"future":{"a":1,"b":2},"past":{"b":3,"a":4},"amoled":true})",
     [](const Settings& s) { EXPECT_TRUE(s.amoled); }},
    {"OtherLetterCaseIsUnrecognised", R"({"Amoled":7,"obs_port":"x"})",
     [](const Settings& s) { EXPECT_EQ(s, Settings{}); }},
    {"UnrecognisedNestedValueIsSkipped", R"({"future":{"a":[1,{"b":null}],"a":2},"amoled":true})",
     [](const Settings& s) { EXPECT_TRUE(s.amoled); }},
    {"MalformedInsideUnrecognisedFails", R"({"future":[1,,2]})", nullptr},
    {"NicknameTwiceKeepsTheLater", R"({"deviceNicknames":{"abc":"one","abc":"two"}})",
     [](const Settings& s) { EXPECT_EQ(s.device_nicknames.at("abc"), "two"); }},
    {"NicknameNotTextFails", R"({"deviceNicknames":{"abc":1}})", nullptr},
    {"NicknamesNullFails", R"({"deviceNicknames":null})", nullptr},
    {"AutomationRuleWithoutArg",
     R"({"automationRules":[{"id":"r","name":"n","enabled":true,"trigger":"call_ringing","actionKind":"mute_pc"}]})",
     [](const Settings& s) {
         ASSERT_EQ(s.automation_rules.size(), 1u);
         EXPECT_EQ(s.automation_rules[0].action_arg, "");
     }},
    {"AutomationRuleWithoutNameFails",
     R"({"automationRules":[{"id":"r","enabled":true,"trigger":"t","actionKind":"k"}]})", nullptr},
    {"FolderRuleWithoutModeFails",
     R"({"folderSyncRules":[{"id":"r","phoneId":"p","phoneFolder":"/a","pcFolder":"/b","enabled":true}]})", nullptr},
    {"RuleKeyTwiceFails",
     R"({"folder_sync_rules":[{"id":"r","id":"s","phoneId":"p","phoneFolder":"/a","pcFolder":"/b","mode":"two_way","enabled":true}]})",
     nullptr},
    {"RuleWithUnknownKey",
     R"({"folderSyncRules":[{"id":"r","phoneId":"p","phoneFolder":"/a","pcFolder":"/b","mode":"two_way","enabled":false,"x":[]}]})",
     [](const Settings& s) {
         EXPECT_EQ(s.folder_sync_rules, (std::vector<FolderSyncRule>{{"r", "p", "/a", "/b", "two_way", false}}));
     }},
    {"NotAnObjectFails", R"([])", nullptr},
    {"SecondValueFails", R"({} {})", nullptr},
};

class ReadSettings : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadSettings, FollowsTheValueRules) {
    const auto& c = GetParam();
    auto read = parse(c.text);
    if (!c.check) {
        ASSERT_FALSE(read.has_value()) << "read although it must fail";
        EXPECT_EQ(read.error().kind, Kind::Malformed) << read.error().message;
        return;
    }
    ASSERT_TRUE(read.has_value()) << read.error().message;
    c.check(*read);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadSettings, testing::ValuesIn(read_cases),
                         [](const auto& info) { return info.param.name; });

TEST(WriteSettings, TheDefaultRecordHasFiftySixMembersAndTheFixedLayout) {
    auto text = serialize(Settings{});
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(text->starts_with("{\n  \"theme\": \"bloom\",\n  \"seed\": \"wallpaper\",\n"));
    EXPECT_TRUE(text->ends_with("\n  \"windowMaximized\": false\n}"));
    const auto members = nlohmann::ordered_json::parse(*text);
    EXPECT_EQ(members.size(), 56u);
    EXPECT_EQ(members.at("updateFeedUrl"), "") << "no release server is built in";
    EXPECT_EQ(members.at("updateSigningKey"), std::string(settings::default_update_signing_key));
    EXPECT_TRUE(members.at("obsPassword").is_null());
    for (const char* absent : {"deviceNicknames", "startWithWindows", "recordingsFolder", "webcamPhone",
                               "phoneMicOutput", "folderSyncRules", "automationRules", "windowScreen", "windowX",
                               "windowY"})
        EXPECT_FALSE(members.contains(absent)) << absent;
}

TEST(WriteSettings, AnAliasReadIsWrittenUnderItsKeyAndRulesKeepEveryKey) {
    auto read = parse(
        R"({"clipboard_auto_copy_received_files":false,"automation_rules":[{"id":"r","name":"n","enabled":true,"trigger":"t","actionKind":"k"}]})");
    ASSERT_TRUE(read.has_value());
    const auto written = nlohmann::ordered_json::parse(*serialize(*read));
    EXPECT_EQ(written.at("clipboardAutoCopyReceivedFiles"), false);
    EXPECT_FALSE(written.contains("clipboard_auto_copy_received_files"));
    EXPECT_EQ(written.at("automationRules").at(0).at("actionArg"), "");
}

TEST(WriteSettings, ARecordSurvivesARoundTrip) {
    Settings s;
    s.theme = ThemeChoice::Hive;
    s.device_nicknames = {{"a", "Work phone"}, {"b", "Tablet \"x\""}};
    s.start_with_windows = false;
    s.recordings_folder = "/home/u/Recordings";
    s.window_x = -10;
    s.window_y = 20;
    s.obs_password = "c2VhbGVk";
    s.folder_sync_rules = {{"r", "p", "/a", "/b", "one_way_phone_to_pc", true}};
    s.automation_rules = {{"i", "n", false, "battery_low", "run_command", "echo hi"}};
    auto text = serialize(s);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(parse(*text), s);
}

TEST(WriteSettings, ARecordingsFolderThatIsNotUtf8IsRefused) {
    Settings s;
    s.recordings_folder = "/home/\xff";
    const auto text = serialize(s);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().kind, Kind::Unrepresentable);
    EXPECT_EQ(text.error().message, "path contains invalid UTF-8 characters");
}

struct NormaliseCase {
    std::string name;
    std::string text;
    std::function<void(const Settings&)> check;
};
std::ostream& operator<<(std::ostream& out, const NormaliseCase& c) { return out << c.name; }

const NormaliseCase normalise_cases[] = {
    {"FrontInCapitalsBetweenSpaces", R"({"webcamCamera":" FRONT "})",
     [](const Settings& s) { EXPECT_EQ(s.webcam_camera, "front"); }},
    {"OtherCameraIsBack", R"({"webcamCamera":"side"})", [](const Settings& s) { EXPECT_EQ(s.webcam_camera, "back"); }},
    {"StepNineIsSix", R"({"walkthroughStep":9})", [](const Settings& s) { EXPECT_EQ(s.walkthrough_step, 6); }},
    {"BlankScreenIsAbsent", R"({"windowScreen":"   "})", [](const Settings& s) { EXPECT_FALSE(s.window_screen); }},
    {"ScreenIsTrimmed", R"({"windowScreen":" DP-1 "})", [](const Settings& s) { EXPECT_EQ(s.window_screen, "DP-1"); }},
    {"XWithoutYDropsBoth", R"({"windowX":10})", [](const Settings& s) {
         EXPECT_FALSE(s.window_x);
         EXPECT_FALSE(s.window_y);
     }},
    {"SizeBelowLimits", R"({"windowWidth":100,"windowHeight":100})", [](const Settings& s) {
         EXPECT_EQ(s.window_width, 320u);
         EXPECT_EQ(s.window_height, 240u);
     }},
    {"SizeAboveLimits", R"({"windowWidth":10000,"windowHeight":5000})", [](const Settings& s) {
         EXPECT_EQ(s.window_width, 7680u);
         EXPECT_EQ(s.window_height, 4320u);
     }},
};

class LoadSettings : public testing::TestWithParam<NormaliseCase> {};

TEST_P(LoadSettings, NormalisesWhatItRead) {
    TempDir dir;
    std::ofstream(dir.path() / file_name) << GetParam().text;
    GetParam().check(load(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(Cases, LoadSettings, testing::ValuesIn(normalise_cases),
                         [](const auto& info) { return info.param.name; });

TEST(LoadSettings, AMissingFileGivesTheDefaultsAndCreatesNothing) {
    TempDir dir;
    EXPECT_EQ(load(dir.path()), Settings{});
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(LoadSettings, BytesThatAreNotUtf8GiveTheDefaultsAndAreSetAsideForTheNextSaveNotToLoseThem) {
    TempDir dir;
    std::ofstream(dir.path() / file_name, std::ios::binary) << "{\"seed\":\"\xff\"}";
    EXPECT_EQ(load(dir.path()), Settings{});
    EXPECT_FALSE(fs::exists(dir.path() / file_name));
    EXPECT_EQ(read_all(dir.path() / corrupt_file_name), "{\"seed\":\"\xff\"}");
}

TEST(LoadSettings, ACorruptFileIsSetAsideAndAnOlderOneReplaced) {
    for (std::string_view text : {"", " \n", R"({"amoled":true)", R"({"amoled":true} x)"}) {
        TempDir dir;
        std::ofstream(dir.path() / corrupt_file_name) << "older";
        std::ofstream(dir.path() / file_name) << text;
        EXPECT_EQ(load(dir.path()), Settings{}) << text;
        EXPECT_FALSE(fs::exists(dir.path() / file_name));
        EXPECT_EQ(read_all(dir.path() / corrupt_file_name), text);
    }
}

TEST(SaveSettings, SaveThenLoadGivesTheNormalisedRecord) {
    TempDir dir;
    Settings s;
    s.language = "de";
    s.window_x = 5;
    s.window_y = 6;
    ASSERT_TRUE(Store(dir.path()).save(s));
    EXPECT_EQ(load(dir.path()), s);
    EXPECT_FALSE(fs::exists(dir.path() / temp_file_name));
    const auto text = read_all(dir.path() / file_name);
    EXPECT_EQ(text.front(), '{');
    EXPECT_EQ(text.back(), '}');
}

TEST(SaveSettings, AMissingFolderFailsAndLeavesNothing) {
    TempDir dir;
    EXPECT_FALSE(Store(dir.path() / "absent").save(Settings{}));
    EXPECT_FALSE(fs::exists(dir.path() / "absent"));
}

TEST(SaveSettings, TwoSavesAtOnceLeaveOneWholeRecord) {
    TempDir dir;
    Settings a;
    a.language = "de";
    a.seed = std::string(20000, 'a');
    Settings b;
    b.language = "tr";
    b.seed = std::string(20000, 'b');
    Store store(dir.path());
    std::thread first([&] { EXPECT_TRUE(store.save(a)); });
    std::thread second([&] { EXPECT_TRUE(store.save(b)); });
    first.join();
    second.join();
    const Settings read = load(dir.path());
    EXPECT_TRUE(read == a || read == b);
}

// Each writer adds its own nicknames, one change at a time, while the other does the same: with a load and a
// save that do not belong together, one writer's save drops what the other added in between.
TEST(SettingsWriter, ChangesOfTwoWritersAllLand) {
    TempDir dir;
    constexpr int changes = 40;
    Store w(dir.path());
    auto writer = [&](char who) {
        for (int i = 0; i < changes; ++i) {
            auto saved = w.update([&](Settings& s) { s.device_nicknames[std::string(1, who) + std::to_string(i)] = "x"; });
            EXPECT_TRUE(saved.has_value());
        }
    };
    std::thread startup([&] { writer('s'); });
    std::thread preferences([&] { writer('p'); });
    startup.join();
    preferences.join();
    EXPECT_EQ(load(dir.path()).device_nicknames.size(), 2u * changes);
}

TEST(SettingsWriter, AFailedSaveLeavesTheFileAsItWas) {
    TempDir dir;
    Store w(dir.path());
    ASSERT_TRUE(w.update([](Settings& s) { s.language = "de"; }));
    auto failed = w.update([](Settings& s) {
        s.language = "tr";
        s.recordings_folder = "/\xff";
    });
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, Kind::Unrepresentable);
    EXPECT_EQ(load(dir.path()).language, "de");
}

TEST(SettingsWriter, ASaveThatCannotReachTheDiskIsUnwritable) {
    TempDir dir;
    Store w(dir.path() / "no such folder");
    const auto failed = w.update([](Settings& s) { s.language = "de"; });
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, Kind::Unwritable) << failed.error().message;
    EXPECT_FALSE(fs::exists(dir.path() / "no such folder"));
}

// The live record is what running services read: read from the file once, then kept by the saves of its
// store, and never read from the disk again.
TEST(LiveSettings, ReadOnceThenKeptByEverySaveOfItsFolderOnly) {
    TempDir dir;
    TempDir elsewhere;
    const auto w = std::make_shared<Store>(dir.path());
    ASSERT_TRUE(w->update([](Settings& s) { s.battery_alerts = false; }));
    const Live live(w);
    EXPECT_FALSE(live.snapshot()->battery_alerts);

    std::filesystem::remove(dir.path() / file_name);
    EXPECT_FALSE(live.snapshot()->battery_alerts) << "the record is not read again";

    ASSERT_TRUE(w->update([](Settings& s) { s.window_width = 100; }));
    EXPECT_TRUE(live.snapshot()->battery_alerts) << "the update started from the file, which was gone";
    EXPECT_EQ(live.snapshot()->window_width, 320u) << "kept as a read gives it back: normalised";
    EXPECT_EQ(*live.snapshot(), load(dir.path()));

    Settings saved;
    saved.language = "de";
    ASSERT_TRUE(w->save(saved));
    EXPECT_EQ(live.snapshot()->language, "de");

    ASSERT_TRUE(Store(elsewhere.path()).update([](Settings& s) { s.language = "fr"; }));
    EXPECT_EQ(live.snapshot()->language, "de") << "another folder's save";
    ASSERT_FALSE(w->update([](Settings& s) { s.recordings_folder = "/\xff"; }));
    EXPECT_EQ(live.snapshot()->recordings_folder, std::nullopt) << "a failed save changes nothing";
}

// Changes saved while the record is being made land in it: none is lost between its read and its first save.
TEST(LiveSettings, MadeWhileChangesAreSavedMissesNone) {
    TempDir dir;
    constexpr int changes = 40;
    const auto w = std::make_shared<Store>(dir.path());
    std::thread writer([&] {
        for (int i = 0; i < changes; ++i) {
            EXPECT_TRUE(w->update([&](Settings& s) { s.device_nicknames[std::to_string(i)] = "x"; }));
        }
    });
    const Live live(w);
    writer.join();
    EXPECT_EQ(live.snapshot()->device_nicknames.size(), std::size_t{changes});
}

}  // namespace
}  // namespace vellumtide::desktop::settings
