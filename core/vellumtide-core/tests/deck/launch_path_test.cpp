/*
 * Checks two decisions about starting programs from deck tiles: whether a string has the form of a
 * launchable path, and whether a tile with that path may start it, given where the tile came from
 * and where received files are stored. Each table row becomes one parameterized test named after
 * the row, so a failure points at its case. The second table builds on the first: a path refused
 * for its form, such as /usr/bin/bash, is refused on the user's own deck too.
 */
#include "vellumtide/core/deck/launch_path.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vellumtide::core::deck {
namespace {

// The name becomes the test's suffix, so it has to be unique within its table and made of letters,
// digits or underscores; GoogleTest rejects anything else when it registers the tests.
struct PathCase {
    std::string name;
    std::string path;
    bool accepted;
};

class AppPaths : public testing::TestWithParam<PathCase> {};

TEST_P(AppPaths, AcceptsProgramsAndRefusesShellsAndSystemFolders) {
    EXPECT_EQ(is_app_path(GetParam().path), GetParam().accepted) << GetParam().path;
}

// A known file ending is enough without a folder, while a path without one has to start at / or ~/
// and lie at least one folder below it: /opt/sh-tool passes, /firefox does not. The limit is 1024
// bytes: "/opt/" is 5, so 1019 more letters fit and 1020 do not. The C1Control literal is split
// because the f of "fox" would otherwise be read as part of the hex escape.
const PathCase path_cases[] = {
    {"ExeByName", "notepad.exe", true},
    {"ExeUpperCaseWithFolder", R"(C:\Tools\App.EXE)", true},
    {"Shortcut", "Start.lnk", true},
    {"AppImageInHome", "~/Apps/tool.AppImage", true},
    {"DesktopEntry", "/usr/share/applications/x.desktop", true},
    {"TrimmedFirst", "  /usr/bin/firefox\u00a0", true},
    {"EndingAlone", ".exe", false},
    {"EndingWithEmptyName", R"(C:\Tools\.exe)", false},
    {"DotDotPieceBeforeEnding", R"(C:\Tools\..\x.exe)", false},
    {"DotDotLastPiece", "/usr/bin/..", false},
    {"AbsoluteProgram", "/usr/bin/firefox", true},
    {"HomeProgram", "~/bin/tool", true},
    {"ShellPrefixIsNoShell", "/opt/sh-tool", true},
    {"VarLibIsNotVarTmp", "/var/lib/app", true},
    {"ProcsIsNotProc", "/procs/app", true},
    {"UnderRoot", "/firefox", false},
    {"UnderHome", "~/tool", false},
    {"Bash", "/usr/bin/bash", false},
    {"ShellAnyCase", "/usr/bin/ZSH", false},
    {"ShellScript", "/opt/run.sh", false},
    {"Tmp", "/tmp/app", false},
    {"BelowEtc", "/etc/x/app", false},
    {"VarTmp", "/var/tmp/app", false},
    {"Proc", "/proc/1/exe", false},
    {"DoubleSlash", "/usr//bin/app", false},
    {"DotDirectory", "/usr/./bin/app", false},
    {"NoEndingNoSlash", "firefox", false},
    {"WindowsFolderNoEnding", R"(C:\Tools\app)", false},
    {"BackslashInName", R"(/opt/a\b)", false},
    {"Tab", "/usr/bin/fire\tfox", false},
    {"C1Control", "/usr/bin/fire\xc2\x85" "fox", false},
    {"Empty", "   ", false},
    {"LongestAccepted", "/opt/" + std::string(1019, 'a'), true},
    {"OneByteTooLong", "/opt/" + std::string(1020, 'a'), false},
};
INSTANTIATE_TEST_SUITE_P(Cases, AppPaths, testing::ValuesIn(path_cases),
                         [](const auto& info) { return info.param.name; });

struct LaunchCase {
    std::string name;
    std::string path;
    TileSource source;
    bool allowed;
};

class Launching : public testing::TestWithParam<LaunchCase> {};

TEST_P(Launching, OnlyTheUsersOwnDeckAndNeverFromTheReceiveFolder) {
    // The receive folder comes first, then the home folder, which is what lets a path starting
    // with ~ be compared with the receive folder.
    const LaunchContext context{"/home/ann/Downloads/Vellumtide", "/home/ann"};
    const auto& c = GetParam();
    EXPECT_EQ(launch_allowed(c.path, c.source, context), c.allowed) << c.path;
}

// The folder check ignores case, treats backslashes as slashes and expands ~, so each spelling of
// the receive folder is caught. It compares whole folder names: VellumtideTools begins with the
// same letters but is a different folder and stays allowed.
const LaunchCase launch_cases[] = {
    {"OwnDeckProgram", "/usr/bin/firefox", TileSource::OwnDeck, true},
    {"OwnDeckShortcut", "Start.lnk", TileSource::OwnDeck, true},
    {"PhoneLayoutNeverLaunches", "/usr/bin/firefox", TileSource::PhoneLayout, false},
    {"PhoneLayoutShortcut", "notepad.exe", TileSource::PhoneLayout, false},
    {"OwnDeckBadPath", "/usr/bin/bash", TileSource::OwnDeck, false},
    {"ReceivedProgram", "/home/ann/Downloads/Vellumtide/Pixel/tool", TileSource::OwnDeck, false},
    {"ReceivedThroughHome", "~/Downloads/Vellumtide/tool.AppImage", TileSource::OwnDeck, false},
    {"ReceivedOtherCase", "/home/ann/downloads/VELLUMTIDE/x.exe", TileSource::OwnDeck, false},
    {"ReceivedBackslashes", R"(\home\ann\Downloads\Vellumtide\x.exe)", TileSource::OwnDeck, false},
    {"BesideTheReceiveFolder", "/home/ann/Downloads/VellumtideTools/tool", TileSource::OwnDeck, true},
    {"ElsewhereInHome", "~/bin/tool", TileSource::OwnDeck, true},
};
INSTANTIATE_TEST_SUITE_P(Cases, Launching, testing::ValuesIn(launch_cases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vellumtide::core::deck
