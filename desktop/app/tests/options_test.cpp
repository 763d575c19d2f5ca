/*
 * Checks how a command line becomes the program's start: `parse_options` turns the arguments into
 * options, `maintenance_mode` picks a special mode from them, and `launch::start_request` makes
 * the request to show, quit, send, share or run a task. A table of cases runs through all three
 * steps, mostly to settle which option wins when several are given. Separate tests cover what a
 * table row can't hold: a file that must exist on disk, bytes that are not UTF-8, and content that
 * arrives by share activation instead of the command line.
 */
#include "base/options.hpp"

#include "base/launch.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace vellumtide::desktop {
namespace {

// Puts a program path in front, as in `argv[0]`, so the cases list only the arguments a user would
// give.
std::vector<std::string> line(std::initializer_list<std::string> args) {
    std::vector<std::string> out{"/opt/vellumtide/vellumtide-desktop"};
    out.insert(out.end(), args);
    return out;
}

// One command line and what it must yield. The rows fill the fields by position, so a new field
// belongs at the end with a default, or the existing rows would shift.
struct ParseCase {
    std::string name;
    std::vector<std::string> args;
    MaintenanceMode mode = MaintenanceMode::None;
    launch::Request request;
    bool minimized = false;
    std::optional<std::string> data_dir = std::nullopt;
    bool ui_check = false;
};

// GoogleTest prints a parameter through this operator; without it a failure would show the
// struct's raw bytes.
std::ostream& operator<<(std::ostream& out, const ParseCase& c) { return out << c.name; }

// The cases the design lists for the command line, with the request each start makes.
const ParseCase parse_cases[] = {
    {"NoArgumentsShows", line({}), MaintenanceMode::None, launch::Show{}},
    {"ShortVersionIsTwoBytes", line({"-V"}), MaintenanceMode::Version, launch::Show{}},
    {"VersionOutranksEverything", line({"--register-vcam", "--remove", "--version", "--installer", "x", "--quit"}),
     MaintenanceMode::Version, launch::Quit{}},
    {"SetupWindowBeforeRemoval", line({"--remove", "--installer", "/tmp/setup"}), MaintenanceMode::SetupWindow,
     launch::Show{}},
    {"RemovalBeforeUpdateService", line({"--update-service", "--remove"}), MaintenanceMode::RemovalWindow,
     launch::Show{}},
    {"UpdateServiceBeforeVcam", line({"--register-vcam", "--update-service"}), MaintenanceMode::UpdateService,
     launch::Show{}},
    {"RegisterBeforeUnregister", line({"--unregister-vcam", "--register-vcam"}), MaintenanceMode::RegisterVcam,
     launch::Show{}},
    {"UnregisterVcamIsSeventeenBytes", line({"--unregister-vcam"}), MaintenanceMode::UnregisterVcam, launch::Show{}},
    {"WidgetProviderIsSeventeenBytesAndNoMode", line({"--widget-provider"}), MaintenanceMode::None, launch::Show{}},
    {"UnknownEighteenBytesIsNoOption", line({"--unregister-vcamX"}), MaintenanceMode::None, launch::Show{}},
    {"RegisterSendToIsEighteenBytes", line({"--register-send-to"}), MaintenanceMode::RegisterSendTo, launch::Show{}},
    {"LongerThanEighteenBytesIsNoOption", line({"--register-send-toX"}), MaintenanceMode::None, launch::Show{}},
    {"VcamBeforeSendTo", line({"--register-send-to", "--unregister-vcam"}), MaintenanceMode::UnregisterVcam,
     launch::Show{}},
    {"OptionsAreCaseSensitive", line({"--QUIT"}), MaintenanceMode::None, launch::Show{}},
    {"InstallingAPackageOutranksTheWindows", line({"--installer", "/tmp/p", "--install-package", "/tmp/p"}),
     MaintenanceMode::InstallPackage, launch::Show{}},
    {"AnInstallPackageWithoutAPathIsNoMode", line({"--install-package"}), MaintenanceMode::None, launch::Show{}},
    {"RemovingTheCopyOutranksTheRemovalWindow", line({"--remove", "--remove-package"}),
     MaintenanceMode::UninstallPackage, launch::Show{}},
    {"SetupAloneStartsNormally", line({"--setup"}), MaintenanceMode::None, launch::Show{}},
    {"EmptyInstallerStartsNormally", line({"--installer", ""}), MaintenanceMode::None, launch::Show{}},
    {"SetupCancelsAnEarlierInstaller", line({"--installer", "/tmp/s", "--setup"}), MaintenanceMode::None,
     launch::Show{}},
    {"DataDirTakesTheNextArgumentWhatever", line({"--data-dir", "--ui-check"}), MaintenanceMode::None,
     launch::Show{}, false, "--ui-check", false},
    {"UiCheckWithDataDir", line({"--ui-check", "--data-dir", "/d"}), MaintenanceMode::None, launch::Show{}, false,
     "/d", true},
    {"QuitMakesAQuitRequest", line({"--quit"}), MaintenanceMode::None, launch::Quit{}},
    {"UninstallMakesAQuitRequest", line({"--uninstall"}), MaintenanceMode::None, launch::Quit{}},
    {"TaskMinimisesForPhoneTasks", line({"--task", "find-phone"}), MaintenanceMode::None,
     launch::Task{"find-phone"}, true},
    {"TaskOtherwiseKeepsTheWindow", line({"--task", "open-timeline"}), MaintenanceMode::None,
     launch::Task{"open-timeline"}, false},
    {"TaskAtTheEndClearsTheEarlierTask", line({"--task", "find-phone", "--task"}), MaintenanceMode::None,
     launch::Show{}, false},
    {"SendToWithoutPathsSendsNothing", line({"--send-to", "pixel"}), MaintenanceMode::None,
     launch::Send{"pixel", {}}, true},
    {"SendToTakesThePlainArguments", line({"a.txt", "--send-to", "pixel", "/tmp/b c.txt"}), MaintenanceMode::None,
     launch::Send{"pixel", {"a.txt", "/tmp/b c.txt"}}, true},
    {"SendOutranksShare", line({"--send-to", "pixel", "x/y", "--share", "https://example.org"}),
     MaintenanceMode::None, launch::Send{"pixel", {"x/y"}}, true},
    {"SendOutranksTask", line({"--task", "find-phone", "--send-to", "d"}), MaintenanceMode::None,
     launch::Send{"d", {}}, true},
    {"ShareOutranksTask", line({"--task", "open-timeline", "--share", "hello"}), MaintenanceMode::None,
     launch::Share{{}, std::nullopt, "hello"}, true},
    {"ShareDropsPlainArgumentsAfterAnOption", line({"--share", "x/first", "--minimized", "x/second"}),
     MaintenanceMode::None, launch::Share{{"x/first"}, std::nullopt, std::nullopt}, true},
    {"UnknownDashArgumentEndsShareMode", line({"--share", "-z", "x/file"}), MaintenanceMode::None,
     launch::Share{{"x/file"}, std::nullopt, std::nullopt}, true},
    {"LinkPhraseAndDrive", line({"--share", "https://example.org/a", "two words", "C:"}), MaintenanceMode::None,
     launch::Share{{"C:"}, "https://example.org/a", "two words"}, true},
    {"SecondLinkIsAFile", line({"https://a.example/x", "https://b.example/y"}), MaintenanceMode::None,
     launch::Share{{"https://b.example/y"}, "https://a.example/x", std::nullopt}, true},
    {"BlankItemsShareNothing", line({"--share", " ", ""}), MaintenanceMode::None, launch::Show{}, false},
    {"GeoLinkIsALink", line({"  geo:52.5,13.4  "}), MaintenanceMode::None,
     launch::Share{{}, "geo:52.5,13.4", std::nullopt}, true},
    {"MinimizedFlag", line({"--minimized"}), MaintenanceMode::None, launch::Show{}, true},
};

// The rows put the modes in a fixed order, whatever the order of the arguments: `--unregister-vcam
// --register-vcam` registers. Several sit at the edges of option lengths, where one byte more, as
// in `--register-send-toX`, must make the argument no option at all.
class ParseOptions : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseOptions, GivesTheModeAndTheRequest) {
    const auto& c = GetParam();
    const StartOptions o = parse_options(c.args);
    // Mode and request are worked out separately from the same options. With both `--version` and
    // `--quit` the mode is `Version`, yet the request is still `Quit`.
    EXPECT_EQ(maintenance_mode(o), c.mode);
    // The kinds are compared first because the check of the whole request can only report that it
    // was false.
    EXPECT_EQ(launch::kind_of(launch::start_request(o, std::nullopt)), launch::kind_of(c.request));
    EXPECT_TRUE(launch::start_request(o, std::nullopt) == c.request);
    // Can be true without `--minimized`. `--task find-phone` sets it and `--task open-timeline`
    // doesn't; a trailing `--task` with no value clears the earlier task, and the window shows
    // again.
    EXPECT_EQ(o.minimized, c.minimized);
    // `--data-dir` takes the next argument even if it looks like an option: after `--data-dir
    // --ui-check` the folder is `--ui-check` and the check stays off.
    EXPECT_EQ(o.data_dir, c.data_dir);
    EXPECT_EQ(o.ui_check, c.ui_check);
}

// The case names become part of the test names, so they must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, ParseOptions, testing::ValuesIn(parse_cases),
                         [](const auto& info) { return info.param.name; });

TEST(ParseOptions, AnExistingItemIsAFileEvenWithoutSlash) {
    const auto dir = std::filesystem::temp_directory_path();
    // The process id keeps test runs that go on at the same time from sharing, and deleting, one
    // file.
    const auto name = "vellumtide-share-" + std::to_string(::getpid());
    std::ofstream(dir / name) << "x";
    std::error_code ec;
    const auto old = std::filesystem::current_path();
    // The name has no slash, so only its existence relative to the working directory can mark it
    // as a file. `plain` does not exist there and becomes the text.
    std::filesystem::current_path(dir);
    const auto o = parse_options(line({"--share", name, "plain"}));
    // The working directory belongs to the whole process. It is put back before the assertions, as
    // a failed `ASSERT_TRUE` returns at once and would leave later tests in the wrong folder.
    std::filesystem::current_path(old);
    std::filesystem::remove(dir / name, ec);
    ASSERT_TRUE(o.share.has_value());
    // The name is kept as it was typed, not made absolute.
    EXPECT_EQ(o.share->files, std::vector<std::string>{name});
    EXPECT_EQ(o.share->text, "plain");
}

TEST(ParseOptions, ValueOptionsKeepRawBytesAndTextOptionsAreRepaired) {
    // The bytes `\xff` and `\xfe` can't occur in UTF-8, but a Linux path may hold them.
    const auto o = parse_options(line({"--data-dir", "/d/\xff", "--send-to", "ph\xffne", "\xfe"}));
    EXPECT_EQ(o.data_dir, "/d/\xff");
    // The device name is text, so its bad byte becomes U+FFFD, the three bytes EF BF BD. The
    // folder and the path to send keep theirs, or they would no longer name the same file.
    EXPECT_EQ(o.send_to, "ph\xEF\xBF\xBDne");
    EXPECT_EQ(o.send_to_paths, std::vector<std::string>{"\xfe"});
}

TEST(StartRequest, ShareTargetContentOnlyWithoutACommandLineShare) {
    // Stands for content handed over by the system's share target, which `start_request` takes as
    // its second argument.
    const launch::Share activation{{"/tmp/shared.png"}, std::nullopt, std::nullopt};
    EXPECT_TRUE(launch::start_request(parse_options(line({})), activation) == launch::Request(activation));
    // A send outranks it, and the command line's own share replaces it.
    EXPECT_TRUE(launch::start_request(parse_options(line({"--send-to", "d", "x/f"})), activation) ==
                launch::Request(launch::Send{"d", {"x/f"}}));
    // The two shares are not merged: the request holds the text `hi` and no files, so
    // `/tmp/shared.png` is dropped.
    EXPECT_TRUE(launch::start_request(parse_options(line({"--share", "hi"})), activation) ==
                launch::Request(launch::Share{{}, std::nullopt, "hi"}));
}

}  // namespace
}  // namespace vellumtide::desktop
